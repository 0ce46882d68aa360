/*
 * Serves the page's loan interest commands by locking the application state and calling the domain
 * or repository function behind each. Most of the code is in the commands that do more than pass a
 * call on: configure checks the ledger first, refresh compares a preview with what was written,
 * and materialize_due adds up the results of many accounts. A failed step returns its error at
 * once, except where a command deliberately carries on without a preview or projection. Optional
 * dates go through parse_as_of, so they are all read and refused in the same way.
 */
#include "commands/loan_interest/loan_interest.h"

#include <fmt/format.h>

#include <utility>

#include "db/repositories/accounts.h"
#include "db/repositories/loan_interest.h"

namespace qm::commands::loan_interest {
namespace {

namespace domain_li = domain::loan_interest;
namespace repo = db::repositories::loan_interest;
using namespace types::dto;

}  // namespace

Result<std::optional<domain_li::Date>> parse_as_of(const std::optional<std::string>& text) {
    // Absence is a valid answer and must stay distinct from an unreadable text: no text gives a
    // successful result holding no date, while "2024-02-30" makes read_date return nothing and
    // ends in the Validation error below.
    if (!text) return std::optional<domain_li::Date>();
    std::optional<domain_li::Date> date = domain::loan_interest::calculation::read_date(*text);
    if (!date) return fail(ErrorKind::Validation, fmt::format("Invalid date: {}", *text));
    return date;
}

Result<LoanInterestDetailsDto> loan_interest_get(Context& context, std::string account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain_li::details(lock.db(), account_id);
}

Result<LoanInterestSettingsDto> loan_interest_get_settings(Context& context,
                                                           std::string account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::get_settings(lock.db(), account_id);
}

Result<std::vector<LoanInterestSettingsDto>> loan_interest_list_settings(Context& context,
                                                                         std::string ledger_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::list_settings(lock.db(), ledger_id);
}

Result<LoanInterestDetailsDto> loan_interest_configure(Context& context, std::string ledger_id,
                                                       CreateLoanInterestSettingsInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Borrowed from the lock, so the reference must not be used beyond the lock's scope.
    db::Connection& db = lock.db();
    QM_TRY_ASSIGN(const auto account, db::repositories::accounts::get_row(db, input.account_id));
    // The account is looked up by its own id, which says nothing about the ledger the page named.
    // configure is not given that ledger id, so the comparison has to be made here, before the
    // write.
    if (account.ledger_id != ledger_id) {
        return fail(ErrorKind::Validation, "Loan account does not belong to this ledger");
    }
    QM_TRY(domain_li::configure(db, input));
    // Read again under the same lock, so the page gets the stored state and no other holder of the
    // lock can change it between the write and this read.
    return domain_li::details(db, input.account_id);
}

Result<LoanInterestConfigurationPreviewDto> loan_interest_configuration_preview(
    Context& context, std::string ledger_id, CreateLoanInterestSettingsInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain_li::configuration_preview(lock.db(), ledger_id, input);
}

Result<LoanInterestDetailsDto> loan_interest_update_settings(
    Context& context, std::string account_id, UpdateLoanInterestSettingsInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // update_settings contributes only success or failure here; the reply comes from the fresh
    // read that follows, as in loan_interest_configure.
    QM_TRY(domain_li::update_settings(lock.db(), account_id, input));
    return domain_li::details(lock.db(), account_id);
}

Result<void> loan_interest_delete_settings(Context& context, std::string account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain_li::delete_settings(lock.db(), account_id);
}

Result<LoanInterestRefreshResultDto> loan_interest_add_rate(Context& context,
                                                            AddLoanInterestRateInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // The domain call adds the rate and refreshes in one go, so the reply has the same type as
    // that of loan_interest_refresh.
    return domain_li::add_rate_and_refresh(lock.db(), input);
}

Result<LoanInterestRateChangePreviewDto> loan_interest_add_rate_preview(
    Context& context, AddLoanInterestRateInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain_li::rate_change_preview(lock.db(), input, std::nullopt);
}

Result<std::vector<LoanInterestRateDto>> loan_interest_list_rates(Context& context,
                                                                  std::string account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::list_rates(lock.db(), account_id);
}

Result<LoanInterestProjectionDto> loan_interest_project(Context& context, std::string account_id,
                                                        int32_t year, int32_t month) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Year and month are passed on as received; any limit on them comes from project.
    return domain_li::project(lock.db(), account_id, year, month);
}

Result<LoanInterestPostingDto> loan_interest_get_posting(Context& context, std::string id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::get_posting(lock.db(), id);
}

Result<std::vector<LoanInterestPostingDto>> loan_interest_list_postings(Context& context,
                                                                        std::string account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return repo::list_postings(lock.db(), account_id);
}

Result<LoanInterestRecalculationPreviewDto> loan_interest_recalculation_preview(
    Context& context, std::string account_id, std::optional<std::string> as_of) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // Parsed as in loan_interest_recalculate_apply, so the same text means the same day in the
    // preview and in the run that applies it. An absent date is passed on as absent and not
    // replaced by today here.
    QM_TRY_ASSIGN(const auto date, parse_as_of(as_of));
    return domain_li::recalculation_preview(lock.db(), account_id, date);
}

Result<LoanInterestMaterializationResultDto> loan_interest_recalculate_apply(
    Context& context, std::string account_id, std::optional<std::string> as_of) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    // A bad date returns here, before materialize_account has written anything.
    QM_TRY_ASSIGN(const auto date, parse_as_of(as_of));
    return domain_li::materialize_account(lock.db(), account_id, date);
}

Result<LoanInterestRefreshResultDto> loan_interest_refresh(Context& context,
                                                           std::string account_id) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    // A preview that cannot be computed only costs the finer count below.
    auto preview = domain_li::recalculation_preview(db, account_id, std::nullopt);
    // Must follow the preview: this call writes the postings, and a preview taken afterwards would
    // describe an account that has already changed.
    QM_TRY_ASSIGN(const LoanInterestMaterializationResultDto result,
                  domain_li::materialize_account(db, account_id, std::nullopt));
    // The call can succeed and its result still carry a failure text, so this second check is
    // needed besides the one in QM_TRY_ASSIGN.
    if (result.failed) return fail(ErrorKind::Validation, *result.failed);
    // The updated count comes from the preview when there is one and otherwise from the
    // materialization's own updated_count. The created and skipped counts are taken from the
    // materialization in either case.
    LoanInterestRefreshResultDto refresh{
        .account_id = account_id,
        .affected_periods = {},
        .created_posting_count = result.created_posting_count,
        .updated_posting_count =
            preview ? domain_li::count_updated_postings(*preview) : result.updated_count,
        .skipped_reconciled_count = result.skipped_count,
    };
    refresh.affected_periods.reserve(result.postings.size());
    // One projection for each posting handled, in the order of the postings: three postings give
    // three affected periods. Unlike in loan_interest_materialize_due, a projection that fails
    // ends the call with its error.
    for (const LoanInterestPostingDto& posting : result.postings) {
        QM_TRY_ASSIGN(LoanInterestProjectionDto projection,
                      domain_li::project(db, account_id, posting.year, posting.month));
        refresh.affected_periods.push_back(std::move(projection));
    }
    return refresh;
}

Result<LoanInterestMaterializationSummaryDto> loan_interest_materialize_due(
    Context& context, std::string ledger_id, std::optional<std::string> as_of) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    db::Connection& db = lock.db();
    // Parsed before the first account is touched, so an invalid date fails the whole command with
    // nothing posted.
    QM_TRY_ASSIGN(const auto date, parse_as_of(as_of));
    QM_TRY_ASSIGN(const std::vector<LoanInterestMaterializationResultDto> results,
                  domain_li::materialize_all(db, ledger_id, date));
    // Starts empty and is only added to, so a ledger without results gives a summary with no
    // periods and no failures.
    LoanInterestMaterializationSummaryDto summary;
    for (const LoanInterestMaterializationResultDto& entry : results) {
        // Counts of one account stay far below the 64-bit range (1,200 months at most).
        summary.generated_posting_count += entry.created_posting_count;
        // Postings and transactions are counted apart: created_posting_count goes into the
        // generated postings above, created_count into the created transactions. Swapping them
        // would compile but report wrong totals.
        summary.created_transaction_count += entry.created_count;
        summary.updated_transaction_count += entry.updated_count;
        summary.skipped_reconciled_count += entry.skipped_count;
        // Once one account has more due, the flag stays true whatever the later accounts report.
        summary.has_more_due = summary.has_more_due || entry.has_more_due;
        // A failure adds an entry but does not skip the account's counts or postings. With two
        // accounts that created 3 and 2 postings, the second also carrying a failure text, the
        // summary shows 5 generated postings and one failure.
        if (entry.failed) summary.failures.push_back({entry.account_id, *entry.failed});
        for (const LoanInterestPostingDto& posting : entry.postings) {
            // Uses the posting's own account id, since the loop runs over several accounts.
            auto projection =
                domain_li::project(db, posting.account_id, posting.year, posting.month);
            // A projection that fails is left out without an entry in failures, so
            // affected_periods can be shorter than the number of postings; the postings themselves
            // are already counted above.
            if (projection) summary.affected_periods.push_back(std::move(*projection));
        }
    }
    return summary;
}

Result<LoanStatementAdjustmentResultDto> loan_interest_match_statement(
    Context& context, CreateLoanStatementAdjustmentInput input) {
    QM_TRY_ASSIGN(auto lock, context.state.lock());
    return domain_li::match_statement(lock.db(), input);
}

}  // namespace qm::commands::loan_interest
