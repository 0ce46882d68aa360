#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace qm::testing {

// The budget's carry-over rule worked out month by month from a ledger's rows, apart from the
// engine's own sums, for tests to hold the engine's figures against: a category's available is
// what it carried in (the available of its month before when that was positive, else 0) plus
// the month's budgeted amount and activity, and what a category is overspent by at the end of a
// month comes off the next month's Available to Budget.
class BudgetRule {
  public:
    using Month = std::pair<int64_t, int64_t>;

    // Reads every budget-affecting row and budget row of the ledger.
    BudgetRule(db::Connection& db, const std::string& ledger_id);

    // The category's available at the end of the month.
    int64_t available(const std::string& category_id, Month month) const;

    // The number of stored budget rows whose activity or available differs from the rule (the
    // first few are reported as test failures).
    int budget_rows_off_rule(db::Connection& db) const;

    // The number of months of `months` whose summary does not add up (the first few are
    // reported): Available to Budget plus the categories' balances equals the money of the
    // budget-affecting rows in the inflow and the listed categories dated before the next
    // month, less the amounts budgeted to the other categories in earlier months (which
    // Available to Budget gives away without a listed category holding them), and each listed
    // category's available equals the rule's.
    int months_not_adding_up(db::Connection& db, const std::vector<Month>& months) const;

    // The number of months of `months` whose budget does not match the budget accounts (the
    // first few are reported): Available to Budget plus the available of every user category
    // (hidden ones included) equals the sum of the cash and credit accounts' rows dated through
    // the end of the month, less those rows that have no category or a system category other
    // than Available to Budget, and less the amounts budgeted to system categories before the
    // month (which Available to Budget gives away without a user category holding them).
    int months_off_the_accounts(db::Connection& db, const std::vector<Month>& months) const;

  private:
    struct Figures {
        int64_t activity = 0;
        int64_t budgeted = 0;
    };
    std::string ledger_id_;
    std::map<std::string, std::map<Month, Figures>> months_;
};

}  // namespace qm::testing
