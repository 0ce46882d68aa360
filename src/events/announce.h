#pragma once

// The one place where a change record becomes events. The page commands announce in the text
// form while they still hold the lock; the assistant's tools build their announcements under
// the lock and send them after releasing it, in the value form.

#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "domain/changes.h"
#include "events/events.h"

namespace qm::events {

// Keys in declaration order (the page commands), or sorted as in a generic object (the
// assistant's path).
enum class Form { text, value };

struct Announcement {
    std::string_view name;
    std::string payload_json;
};

// The record's events in their order:
// - the rows ("transaction_created", "transaction_updated", "transaction_deleted") and the
//   accounts' "running_balances_updated", in the order the record asks for; an account whose
//   payload cannot be built is left out (the write still stands);
// - then "budgets_updated" per month, "import_complete", "categories_changed",
//   "category_deleted", "category_group_deleted" and "recurring_transactions_changed".
// The running-balance payloads are read from `db` now, so call this before the lock is gone.
[[nodiscard]] std::vector<Announcement> announcements(db::Connection& db,
                                                      const domain::ChangeRecord& changes,
                                                      Form form);

// Delivers each announcement in order; a failed delivery is reported and the rest still go.
void send(EventSink& sink, std::vector<Announcement> announcements);

// Both at once, in the text form: what the page commands do while they hold the lock.
void announce(EventSink& sink, db::Connection& db, const domain::ChangeRecord& changes);

}  // namespace qm::events
