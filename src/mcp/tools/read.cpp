/*
 * Answers the read tools of the assistant. The usual path is to decode the arguments into a record
 * with args, settle the ledger with resolve_ledger, check dates, months and limits, query, and
 * shape the rows into JSON; list_ledgers needs no ledger and skips that step. Success leaves
 * through done, which attaches an empty change record, so the framework has no change to announce.
 * Failures return a ToolError at the first problem. The functions keep no state of their own and
 * work on the connection handed to them, which the framework has locked.
 */
#include "mcp/tools/read.h"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "db/repositories/accounts.h"
#include "db/repositories/categories.h"
#include "db/repositories/category_groups.h"
#include "db/repositories/ledgers.h"
#include "db/repositories/transactions.h"
#include "domain/budgets/monthly_summary.h"
#include "domain/reports/scheduled.h"
#include "domain/reports/spending.h"
#include "domain/transactions/transactions.h"
#include "json/record.h"

namespace qm::mcp::tools::read {

// Record for a tool without arguments. Its field list is empty, so args finds no match for any
// member sent and refuses it as undeclared, while {} is accepted.
struct Empty {};
inline constexpr auto qm_record_fields(const Empty*) {
    return std::tuple<>();
}
inline constexpr std::string_view qm_record_name(const Empty*) {
    return "Empty";
}

struct AccountsArgs {
    std::optional<std::string> ledger_id;
    bool include_closed = false;
    // A plain bool is not optional, so without this entry args would refuse a call that leaves the
    // field out as missing a required field. With it, the default false stands.
    static constexpr std::array<std::string_view, 1> defaulted_keys{"include_closed"};
};
QM_RECORD(AccountsArgs, ledger_id, include_closed)

struct LedgerOnly {
    std::optional<std::string> ledger_id;
};
QM_RECORD(LedgerOnly, ledger_id)

struct PayeesArgs {
    std::optional<std::string> ledger_id;
    std::optional<std::string> query;
    std::optional<int64_t> limit;
};
QM_RECORD(PayeesArgs, ledger_id, query, limit)

struct TxnArgs {
    std::optional<std::string> ledger_id;
    std::optional<std::string> account_id;
    std::optional<std::string> from;
    std::optional<std::string> to;
    std::optional<std::string> payee;
    std::optional<std::string> memo;
    // Null is read apart: it selects uncategorized rows (see run_list_transactions).
    std::optional<std::string> category_id;
    // Excludes the two bounds below; run_list_transactions refuses a call that mixes them.
    std::optional<int64_t> amount_minor;
    std::optional<int64_t> min_amount_minor;
    std::optional<int64_t> max_amount_minor;
    // Three states: true and false each filter, while an absent value puts no condition on the
    // search. The same holds for `reconciled`.
    std::optional<bool> cleared;
    std::optional<bool> reconciled;
    std::optional<int64_t> limit;
};
QM_RECORD(TxnArgs, ledger_id, account_id, from, to, payee, memo, category_id, amount_minor,
          min_amount_minor, max_amount_minor, cleared, reconciled, limit)

struct MonthArgs {
    std::optional<std::string> ledger_id;
    // Neither optional nor listed as defaulted, so args refuses a call without it before the
    // database is read.
    std::string month;
};
QM_RECORD(MonthArgs, ledger_id, month)

struct SpendingArgs {
    std::optional<std::string> ledger_id;
    std::string from;
    std::string to;
    std::optional<std::string> group_by;
    std::vector<std::string> category_ids;
    // Lets the list be left out; spending_summary then receives an empty one.
    static constexpr std::array<std::string_view, 1> defaulted_keys{"category_ids"};
};
QM_RECORD(SpendingArgs, ledger_id, from, to, group_by, category_ids)

struct ScheduledArgs {
    std::optional<std::string> ledger_id;
    std::optional<std::string> account_id;
    std::string from;
    std::string to;
};
QM_RECORD(ScheduledArgs, ledger_id, account_id, from, to)

namespace {

using nlohmann::json;

constexpr int64_t max_schedule_span_days = 400;

// Wraps a reply as a successful run that changed nothing.
RunOutcome done(json value) {
    return std::pair<json, domain::ChangeRecord>{std::move(value), domain::ChangeRecord{}};
}

// Returns the bare std::unexpected, which converts to a ToolResult of whatever value type the
// calling function has. `invalid` works the same way, which is why check_date, parse_month and the
// runs can share it.
std::unexpected<ToolError> failed(ToolError error) {
    return std::unexpected(std::move(error));
}

std::unexpected<ToolError> invalid(std::string message) {
    return std::unexpected(ToolError::create("invalid_arguments", std::move(message)));
}

// True for the empty string as well. Only ASCII white space counts, so a text holding a
// non-breaking space is not blank.
bool blank(const std::string& text) {
    return text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
}

// Reads a whole number with at most one leading sign: "+5" gives 5 and "-5" gives -5, while "",
// "+" and "5a" give nothing. A number beyond 32 bits gives nothing either.
std::optional<int32_t> read_signed(std::string_view part) {
    std::string_view digits = part;
    // std::from_chars does not take a leading plus, so the sign is cut off here and applied at the
    // end.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    // Checking for digits also stops a second sign: from "--5" the rest is "-5", which from_chars
    // alone would accept.
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    int32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // `part` cannot be empty here, as an empty text has no digits and has returned above. The
    // value is not negative yet, so negating it cannot overflow.
    return part.front() == '-' ? -value : value;
}

// Turns a date into a day count so that two dates can be subtracted. It reads fixed positions
// without checking the length, so the text must have passed check_date first: "2024-03-15" is read
// as 2024 at position 0, 3 at position 5 and 15 at position 8.
std::chrono::sys_days date_days(std::string_view text) {
    auto number = [&](size_t at, size_t length) {
        int value = 0;
        std::from_chars(text.data() + at, text.data() + at + length, value);
        return value;
    };
    return std::chrono::year_month_day{std::chrono::year{number(0, 4)},
                                       std::chrono::month{static_cast<unsigned>(number(5, 2))},
                                       std::chrono::day{static_cast<unsigned>(number(8, 2))}};
}

}  // namespace

// Leaves the verdict to the domain's own validator and adds the refusal text, which quotes the
// input so that the assistant can see which date was meant. Success carries no value; callers go
// on using their text.
ToolResult<void> check_date(std::string_view text) {
    if (!domain::transactions::validate_date_format(text)) {
        return invalid(fmt::format("'{}' is not a YYYY-MM-DD date", text));
    }
    return {};
}

// Splits at the first dash and returns year and month: "2024-03" gives {2024, 3}. Part lengths are
// checked before the numbers, so "2024-3" is refused for its short month, "2024-03-01" because
// "03-01" is too long, and "-2024-03" because its year part is empty.
ToolResult<std::pair<int32_t, int32_t>> parse_month(std::string_view text) {
    auto refuse = [&] { return invalid(fmt::format("'{}' is not a YYYY-MM month", text)); };
    size_t dash = text.find('-');
    if (dash == std::string_view::npos) return refuse();
    std::string_view year_part = text.substr(0, dash);
    std::string_view month_part = text.substr(dash + 1);
    if (year_part.size() != 4 || month_part.size() != 2) return refuse();
    auto year = read_signed(year_part);
    auto month = read_signed(month_part);
    // Years before 2000 are refused with the same text as a malformed month, so "1999-12" fails
    // although its form is right.
    if (!year || !month || *year < 2000 || *month < 1 || *month > 12) return refuse();
    return std::pair{*year, *month};
}

RunOutcome run_list_ledgers(db::Connection& db, const json& arguments) {
    auto decoded = args<Empty>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledgers = db::repositories::ledgers::list(db);
    if (!ledgers) return failed(ToolError::from(ledgers.error()));
    json out = json::array();
    for (const auto& ledger : *ledgers) {
        // The same condition as in resolve_ledger, so the ids listed here are the ones the other
        // tools accept as ledger_id.
        if (ledger.setup_status != "ready") continue;
        out.push_back({{"currency", ledger.currency},
                       {"id", ledger.id},
                       {"minor_unit", ledger.currency_minor_unit},
                       {"name", ledger.name}});
    }
    return done(std::move(out));
}

RunOutcome run_list_accounts(db::Connection& db, const json& arguments) {
    auto decoded = args<AccountsArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    auto accounts = db::repositories::accounts::list(db, *ledger_id);
    if (!accounts) return failed(ToolError::from(accounts.error()));
    json out = json::array();
    for (const auto& account : *accounts) {
        // Skipped before the two queries below, which run once per listed account. If either fails
        // for one account, the whole call fails and no partial list is returned.
        if (account.closed_at && !decoded->include_closed) continue;
        auto status = db::repositories::transactions::reconciliation_status(db, account.id);
        if (!status) return failed(ToolError::from(status.error()));
        auto cleared = db::repositories::transactions::cleared_totals(db, *ledger_id, account.id);
        if (!cleared) return failed(ToolError::from(cleared.error()));
        // An account without a stored balance is reported with 0, so the field is a number in
        // every row.
        json row = {{"id", account.id},
                    {"name", account.name},
                    {"type", account.account_type},
                    {"closed", account.closed_at.has_value()},
                    {"balance_minor", account.current_balance_minor.value_or(0)},
                    {"cleared_balance_minor", cleared->cleared_balance_minor}};
        // The member is left out for an account that has no reconciliation, so its presence alone
        // tells the two cases apart.
        if (status->last_reconciled_at) {
            // There may be a reconciliation date without a latest transaction; id and date are
            // then empty strings, which keeps both members present.
            const auto& latest = status->latest_reconciled;
            row["last_reconciliation"] = {
                {"reconciled_at", *status->last_reconciled_at},
                {"reconciled_balance_minor", status->reconciled_balance_minor},
                {"latest_transaction_id", latest ? latest->id : std::string()},
                {"latest_transaction_date", latest ? latest->date : std::string()}};
        }
        out.push_back(std::move(row));
    }
    return done(std::move(out));
}

RunOutcome run_list_categories(db::Connection& db, const json& arguments) {
    auto decoded = args<LedgerOnly>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    auto categories = db::repositories::categories::list(db, *ledger_id);
    if (!categories) return failed(ToolError::from(categories.error()));
    auto groups = db::repositories::category_groups::list(db, *ledger_id);
    if (!groups) return failed(ToolError::from(groups.error()));
    json out = json::array();
    for (const auto& group : *groups) {
        // A hidden group takes its categories with it, even those not hidden themselves.
        if (group.is_hidden) continue;
        json listed = json::array();
        // The full category list is scanned once per group, so groups and the categories inside
        // them keep the order the repositories returned.
        for (const auto& category : *categories) {
            if (category.group_id != group.id || category.is_hidden) continue;
            // Of the built-in categories only Available to Budget takes money or rows.
            if (category.is_system_category && category.system_key != "inflow") continue;
            json item = {{"id", category.id}, {"name", category.name}};
            // Present only where the category has a key, which lets the assistant recognise the
            // built-in inflow category without relying on its name.
            if (category.system_key) item["system_key"] = *category.system_key;
            listed.push_back(std::move(item));
        }
        // A group whose categories were all filtered out is dropped, unlike in
        // run_get_budget_month, which keeps a group with an empty list.
        if (listed.empty()) continue;
        out.push_back({{"categories", std::move(listed)},
                       {"group_id", group.id},
                       {"group_name", group.name}});
    }
    return done(std::move(out));
}

RunOutcome run_list_payees(db::Connection& db, const json& arguments) {
    auto decoded = args<PayeesArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    // Out-of-range limits are pulled into 1 to 200 and not refused: 0 becomes 1 and 500 becomes
    // 200. An absent limit means 50.
    int64_t limit = decoded->limit ? std::clamp<int64_t>(*decoded->limit, 1, 200) : 50;
    // A view into the text held by `decoded`, which therefore has to outlive the query below.
    std::optional<std::string_view> query;
    if (decoded->query) query = *decoded->query;
    auto usage = db::repositories::transactions::payee_usage(db, *ledger_id, query, limit);
    if (!usage) return failed(ToolError::from(usage.error()));
    json out = json::array();
    for (const auto& payee : *usage) out.push_back(qm::json::to_generic(payee));
    return done(std::move(out));
}

RunOutcome run_list_transactions(db::Connection& db, const json& arguments) {
    auto decoded = args<TxnArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    if (decoded->from) {
        if (auto checked = check_date(*decoded->from); !checked) return failed(checked.error());
    }
    if (decoded->to) {
        if (auto checked = check_date(*decoded->to); !checked) return failed(checked.error());
    }
    // The test is for presence, not value, so an amount_minor of 0 counts as given and still
    // conflicts with a bound.
    if (decoded->amount_minor && (decoded->min_amount_minor || decoded->max_amount_minor)) {
        return invalid("pass either amount_minor or min_amount_minor/max_amount_minor, not both");
    }
    // An absent limit means 200, and 5000 becomes 1000. The lower bound matters for the cast to
    // size_t further down, where a negative number would turn into a huge one.
    int64_t limit = decoded->limit ? std::clamp<int64_t>(*decoded->limit, 1, 1000) : 200;

    db::repositories::transactions::TxnSearch filter;
    filter.account_id = decoded->account_id;
    filter.from = decoded->from;
    filter.to = decoded->to;
    // A blank text sets no condition, so "  " behaves as if the field were absent. Other texts are
    // passed on untrimmed.
    if (decoded->payee && !blank(*decoded->payee)) filter.payee = decoded->payee;
    if (decoded->memo && !blank(*decoded->memo)) filter.memo = decoded->memo;
    using Category = db::repositories::transactions::TxnCategoryFilter;
    // The raw arguments are consulted because null and absent look alike once decoded. Null asks
    // for uncategorized rows, an id for that category, and an absent member leaves the category
    // open.
    if (auto it = arguments.find("category_id"); it != arguments.end() && it->is_null()) {
        filter.category = Category::uncategorized();
    } else if (decoded->category_id) {
        filter.category = Category::category(*decoded->category_id);
    }
    // An exact amount becomes a range with equal ends: 1500 sets both bounds to 1500. This relies
    // on the search treating both bounds as inclusive.
    if (decoded->amount_minor) {
        filter.min_amount_minor = decoded->amount_minor;
        filter.max_amount_minor = decoded->amount_minor;
    } else {
        filter.min_amount_minor = decoded->min_amount_minor;
        filter.max_amount_minor = decoded->max_amount_minor;
    }
    filter.cleared = decoded->cleared;
    filter.reconciled = decoded->reconciled;

    auto found =
        db::repositories::transactions::search(db, *ledger_id, filter, static_cast<size_t>(limit));
    if (!found) return failed(ToolError::from(found.error()));
    json rows = json::array();
    for (const auto& t : found->transactions) {
        // Cleared and reconciled times are reduced to yes or no. A missing account name becomes an
        // empty string, while the other optional fields go through to_generic.
        rows.push_back({{"account_id", t.account_id},
                        {"account_name", t.account_name.value_or(std::string())},
                        {"amount_minor", t.amount_minor},
                        {"category_id", qm::json::to_generic(t.category_id)},
                        {"cleared", t.cleared_at.has_value()},
                        {"date", t.date},
                        {"id", t.id},
                        {"import_id", qm::json::to_generic(t.import_id)},
                        {"memo", qm::json::to_generic(t.memo)},
                        {"payee", t.payee},
                        {"reconciled", t.reconciled_at.has_value()},
                        {"transfer_account_id", qm::json::to_generic(t.transfer_account_id)}});
    }
    // The flag comes from the search and is not worked out from the row count, since a list of
    // exactly `limit` rows does not show whether more matched.
    return done({{"transactions", std::move(rows)}, {"truncated", found->truncated}});
}

RunOutcome run_get_budget_month(db::Connection& db, const json& arguments) {
    auto decoded = args<MonthArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    auto month = parse_month(decoded->month);
    if (!month) return failed(month.error());
    auto summary = domain::budgets::monthly_summary::get_month_summary(db, *ledger_id, month->first,
                                                                       month->second);
    if (!summary) return failed(ToolError::from(summary.error()));

    json groups = json::array();
    for (const auto& group : summary->groups) {
        // System and hidden groups are left out of the list, as are hidden categories inside a
        // visible group.
        if (group.is_system || group.is_hidden) continue;
        json categories = json::array();
        for (const auto& category : group.categories) {
            if (category.is_hidden) continue;
            categories.push_back({{"activity_minor", category.activity_minor},
                                  {"assigned_minor", category.budgeted_minor},
                                  {"available_minor", category.available_minor},
                                  {"id", category.category_id},
                                  {"name", category.category_name}});
        }
        // The group totals are copied from the summary, not added up from the categories listed,
        // so do not expect this code to make the two agree.
        groups.push_back({{"activity_minor", group.activity_minor},
                          {"assigned_minor", group.budgeted_minor},
                          {"available_minor", group.available_minor},
                          {"categories", std::move(categories)},
                          {"group_id", group.group_id},
                          {"group_name", group.group_name}});
    }
    // The hidden categories are missing from the groups above, so their combined figures are sent
    // separately.
    const auto& hidden = summary->hidden_categories_summary;
    // The reply renames the domain's "budgeted" amounts to "assigned", here as in the groups. The
    // month is echoed as the caller wrote it.
    return done({{"activity_minor", summary->activity_minor},
                 {"assigned_minor", summary->budgeted_minor},
                 {"available_to_budget_minor", summary->available_to_budget_minor},
                 {"groups", std::move(groups)},
                 {"hidden_categories",
                  {{"activity_minor", hidden.activity_minor},
                   {"assigned_minor", hidden.budgeted_minor},
                   {"available_minor", hidden.available_minor},
                   {"count", hidden.count}}},
                 {"income_minor", summary->income_minor},
                 {"month", decoded->month},
                 {"not_budgeted_last_month_minor", summary->not_budgeted_last_month_minor},
                 {"overspent_last_month_minor", summary->overspent_last_month_minor},
                 {"overspent_minor", summary->overspent_minor}});
}

RunOutcome run_get_spending_summary(db::Connection& db, const json& arguments) {
    auto decoded = args<SpendingArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    using domain::reports::spending::SpendingGroupBy;
    SpendingGroupBy group_by = SpendingGroupBy::Category;
    if (decoded->group_by) {
        // The words are compared exactly, so "Payee" is refused; an absent group_by means
        // category.
        const std::string& word = *decoded->group_by;
        if (word == "category") {
            group_by = SpendingGroupBy::Category;
        } else if (word == "group") {
            group_by = SpendingGroupBy::Group;
        } else if (word == "payee") {
            group_by = SpendingGroupBy::Payee;
        } else {
            return invalid(fmt::format("group_by '{}' must be category, group or payee", word));
        }
    }
    auto from = parse_month(decoded->from);
    if (!from) return failed(from.error());
    auto to = parse_month(decoded->to);
    if (!to) return failed(to.error());
    // The order of the two months is not checked here but left to the report. The same goes for
    // the category ids.
    auto summary = domain::reports::spending::spending_summary(db, *ledger_id, from->first,
                                                               from->second, to->first, to->second,
                                                               group_by, decoded->category_ids);
    // app_error files a validation failure of the report as "invalid_arguments", so the assistant
    // sees it as a mistake in its call; other errors keep their own code.
    if (!summary) return failed(app_error(summary.error(), "invalid_arguments"));
    return done(domain::reports::spending::to_generic(*summary));
}

RunOutcome run_list_scheduled(db::Connection& db, const json& arguments) {
    auto decoded = args<ScheduledArgs>(arguments);
    if (!decoded) return failed(decoded.error());
    auto ledger_id = resolve_ledger(db, decoded->ledger_id);
    if (!ledger_id) return failed(ledger_id.error());
    // Both checks must come before the subtraction, because date_days reads its text without
    // testing it.
    if (auto checked = check_date(decoded->from); !checked) return failed(checked.error());
    if (auto checked = check_date(decoded->to); !checked) return failed(checked.error());
    // Counts the days between the two dates, not the dates covered. From 2024-01-01, a range to
    // 2025-02-04 spans 400 days and passes, while 2025-02-05 makes 401 and is refused.
    auto span = (date_days(decoded->to) - date_days(decoded->from)).count();
    if (span > max_schedule_span_days) {
        return invalid(fmt::format("from..to may span at most {} days", max_schedule_span_days));
    }
    auto rows = domain::reports::scheduled::list_scheduled(db, *ledger_id, decoded->account_id,
                                                           decoded->from, decoded->to);
    if (!rows) return failed(app_error(rows.error(), "invalid_arguments"));
    return done(domain::reports::scheduled::to_generic(*rows));
}

}  // namespace qm::mcp::tools::read
