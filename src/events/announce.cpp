/*
 * Turns a change record into a list of named JSON payloads and passes that list to the sink. A
 * builder gathers the entries in the order in which they are added and gives every payload the
 * form chosen at its start. The database is needed only while the list is built, for the running
 * balances; sending works from the finished texts alone. That split lets a caller build under its
 * lock and send after releasing it.
 */
#include "events/announce.h"

#include <utility>

#include "events/payloads.h"
#include "json/record.h"

namespace qm::events {
namespace {

using domain::ChangeRecord;
using domain::RowChange;

class Builder {
  public:
    explicit Builder(Form form) : form_(form) {}

    // Stores the name as a view, not as a copy. The names passed here are the constants of
    // events.h, which live as long as the program; a name built at run time would dangle once its
    // string is gone.
    template <class Payload>
    void add(std::string_view name, const Payload& payload) {
        // The two forms differ in key order: a budget month prints as ledger_id, year, month in
        // the text form and as ledger_id, month, year in the value form.
        out_.push_back(
            {name, form_ == Form::text ? qm::json::to_json_text(payload) : value_text(payload)});
    }

    void add_balances(db::Connection& db, const std::vector<std::string>& accounts) {
        for (const std::string& account_id : accounts) {
            auto payload = running_balances_payload_text(db, account_id);
            if (!payload) continue;
            // The payload is already in the text form, so it is moved as it is; only the value
            // form pays for a parse.
            if (form_ == Form::text) {
                out_.push_back({running_balances_updated, std::move(*payload)});
                continue;
            }
            // A generic object sorts its keys, which is the value form.
            nlohmann::json value = nlohmann::json::parse(*payload, nullptr, false);
            // With exceptions switched off in the parse call, bad text shows up as a discarded
            // value, and the account is left out like one whose payload could not be built.
            if (value.is_discarded()) continue;
            out_.push_back({running_balances_updated, qm::json::dump(value)});
        }
    }

    void add_rows(const std::vector<RowChange>& rows) {
        for (const RowChange& change : rows) {
            switch (change.kind) {
                case RowChange::Kind::created:
                    add(transaction_created, payloads::TransactionCreatedPayload{change.row});
                    break;
                case RowChange::Kind::updated:
                    add(transaction_updated, payloads::TransactionUpdatedPayload{change.row});
                    break;
                case RowChange::Kind::deleted:
                    add(transaction_deleted, payloads::TransactionDeletedPayload{change.row.id});
                    break;
            }
        }
    }

    std::vector<Announcement> take() { return std::move(out_); }

  private:
    // A payload that cannot become a generic value is sent as null, as the event sink would
    // rather have an event without its details than none.
    template <class Payload>
    static std::string value_text(const Payload& payload) {
        nlohmann::json value;
        try {
            value = qm::json::to_generic(payload);
        } catch (...) {
            value = nullptr;
        }
        return qm::json::dump(value);
    }

    Form form_;
    std::vector<Announcement> out_;
};

}  // namespace

std::vector<Announcement> announcements(db::Connection& db, const ChangeRecord& changes,
                                        Form form) {
    Builder out(form);
    if (changes.order == ChangeRecord::Order::balances_first) {
        out.add_balances(db, changes.accounts);
        out.add_rows(changes.rows);
    } else {
        out.add_rows(changes.rows);
        out.add_balances(db, changes.accounts);
    }
    for (const auto& month : changes.budget_months) {
        out.add(budgets_updated,
                BudgetsInvalidatedPayload{month.ledger_id, month.year, month.month});
    }
    if (changes.import) {
        // An import that touched no months is still announced, with an empty list.
        payloads::ImportCompletePayload complete{changes.import->ledger_id, {}};
        for (const auto& [year, month] : changes.import->months) {
            complete.affected_months.push_back({year, month});
        }
        out.add(import_complete, complete);
    }
    if (changes.categories_ledger_id) {
        out.add(categories_changed,
                payloads::CategoriesChangedPayload{*changes.categories_ledger_id});
    }
    if (changes.category_deleted) {
        out.add(category_deleted,
                payloads::CategoryDeletedPayload{changes.category_deleted->id,
                                                 changes.category_deleted->reassigned_to});
    }
    if (changes.category_group_deleted) {
        out.add(category_group_deleted, payloads::CategoryGroupDeletedPayload{
                                            changes.category_group_deleted->id,
                                            changes.category_group_deleted->reassigned_to});
    }
    if (changes.recurring) {
        out.add(recurring_transactions_changed,
                payloads::RecurringTransactionsChangedPayload{changes.recurring->ledger_id,
                                                              changes.recurring->materialization});
    }
    return out.take();
}

// Takes the list by value since each payload text is moved into its delivery, which leaves the
// entries spent.
void send(EventSink& sink, std::vector<Announcement> announcements) {
    for (Announcement& announcement : announcements) {
        emit_text(sink, announcement.name, std::move(announcement.payload_json));
    }
}

void announce(EventSink& sink, db::Connection& db, const ChangeRecord& changes) {
    // The whole list is built before the first delivery, so no sink call runs between the balance
    // reads.
    send(sink, announcements(db, changes, Form::text));
}

}  // namespace qm::events
