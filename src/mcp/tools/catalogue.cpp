/*
 * Builds the list of tools that the assistant server offers, as JSON with a name, a description,
 * an input schema and behaviour hints for each. Small helpers make the schema fragments, object()
 * closes them into strict argument objects, and tool() wraps the result into one entry that
 * definitions() appends to an array. Nothing here runs a tool or checks an argument; the output is
 * pure description and depends on no outside state. Limits that a schema does not express, such as
 * fields that exclude each other or the length of a date range, are stated in the description
 * texts, so those texts are part of the contract.
 */
#include <initializer_list>
#include <string>
#include <utility>

#include "mcp/tools/framework.h"

namespace qm::mcp::tools {
namespace {

using nlohmann::json;

constexpr const char* ledger_id_description =
    "Budget (ledger) ID from list_ledgers. Optional when only one budget exists.";
// Fixes the shape only: "2024-05" matches and "2024-5" does not, but "2024-13" matches too, so the
// month number needs its own check where the value is parsed.
constexpr const char* month_pattern = "^\\d{4}-\\d{2}$";

// Works on its own copy of the schema and adds the key only when there is a text, so a fragment
// without a description carries no null entry.
json described(json schema, const char* description) {
    if (description != nullptr) schema["description"] = description;
    return schema;
}

json text(const char* description = nullptr) {
    return described({{"type", "string"}}, description);
}
// The type lists both names, so an explicit null passes as a value of its own. Tools use this
// where null means something different from leaving the key out.
json nullable_text(const char* description = nullptr) {
    return described({{"type", json::array({"string", "null"})}}, description);
}
json integer(const char* description = nullptr) {
    return described({{"type", "integer"}}, description);
}
// Carries no default, so an omitted value stays distinguishable from false. The optional filters
// and the required dry_run arguments rely on this.
json flag() {
    return {{"type", "boolean"}};
}
// In JSON Schema "default" is a note to the caller and fills nothing in. The code that reads the
// arguments has to apply the same value, so change both together.
json flag_default(bool value) {
    return {{"type", "boolean"}, {"default", value}};
}
// Many validators treat "format" as a note and do not enforce it, so a string that passes the
// schema may still not be a date.
json date() {
    return {{"type", "string"}, {"format", "date"}};
}
json month(const char* description) {
    return described({{"type", "string"}, {"pattern", month_pattern}}, description);
}
json ledger_id() {
    return text(ledger_id_description);
}
// Sets no bounds on the length; a caller that needs them adds minItems and maxItems to the
// returned schema.
json text_list(const char* description = nullptr) {
    return described({{"type", "array"}, {"items", {{"type", "string"}}}}, description);
}

// An object schema that refuses what it does not list; "required" only when something is.
json object(json properties, std::initializer_list<const char*> required = {}) {
    json schema = {
        {"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
    // The names are not compared with the properties. A misspelt one would demand a key that
    // additionalProperties forbids, and no arguments could then satisfy the schema.
    if (required.size() > 0) {
        json names = json::array();
        for (const char* name : required) names.push_back(name);
        schema["required"] = std::move(names);
    }
    return schema;
}

// Both bounds are inclusive. The row schema is moved in, so anything a row still needs must be set
// before this call.
json rows_of(json row, int min_items, int max_items) {
    return {{"type", "array"},
            {"items", std::move(row)},
            {"minItems", min_items},
            {"maxItems", max_items}};
}

// The idempotent hint follows read_only, so every writing tool is announced as not idempotent,
// even one whose repeated call would change nothing more. The two booleans at the end of each call
// are read_only and then destructive; swapping them would announce a writing tool as a reading
// one.
json tool(const char* name, const char* description, json schema, bool read_only,
          bool destructive) {
    return {{"name", name},
            {"description", description},
            {"inputSchema", std::move(schema)},
            {"annotations",
             {{"readOnlyHint", read_only},
              {"destructiveHint", destructive},
              {"idempotentHint", read_only},
              {"openWorldHint", false}}}};
}

}  // namespace

// Makes a fresh array at each call, in the order of the push_back calls. Within an object the
// order written here does not matter, since nlohmann::json sorts its keys by default.
json definitions() {
    json list = json::array();
    // The explicit json::object() gives an empty "properties" object; a default-made json value
    // would be null there.
    list.push_back(tool("list_ledgers", "List budgets (ledgers) with currency and minor unit.",
                        object(json::object()), true, false));
    list.push_back(tool(
        "list_accounts",
        "List accounts with balance and cleared balance in minor units. Accounts that have been "
        "reconciled include last_reconciliation: when, the total of reconciled rows "
        "(reconciled_balance_minor), and the latest reconciled transaction. See the instructions "
        "for using it to check a statement's opening balance.",
        object({{"include_closed", flag_default(false)}, {"ledger_id", ledger_id()}}), true,
        false));
    list.push_back(tool("list_categories",
                        "List visible category groups and categories. Only the built-in 'inflow' "
                        "(Available to Budget) may be assigned among built-ins.",
                        object({{"ledger_id", ledger_id()}}), true, false));
    // The limit is written out in place because integer() has no parameters for a default or a
    // range.
    list.push_back(tool(
        "list_payees",
        "Search existing payees ranked by use, with the category last used for each. Prefer these "
        "names when they refer to the same merchant.",
        object({{"ledger_id", ledger_id()},
                {"limit", {{"type", "integer"}, {"default", 50}, {"minimum", 1}, {"maximum", 200}}},
                {"query", text("Case-insensitive substring.")}}),
        true, false));
    // category_id has three states: left out it does not filter, null selects uncategorized
    // regular rows, and an ID selects that category. Likewise cleared and reconciled have no
    // default, since a default of false would turn an omitted filter into an active one. That
    // amount_minor excludes the minimum and maximum is said only in its description; the schema
    // accepts them together.
    list.push_back(tool(
        "list_transactions",
        "Search transactions across all accounts, or one account. Every filter is optional and "
        "they combine (AND). Dates are inclusive; text filters are case-insensitive substrings. "
        "Rows include account_id, account_name, and import_id (the import that created or first "
        "matched the row, for revert_import). Oldest first; truncated=true means more rows match "
        "than limit.",
        object(
            {{"account_id", text("Only this account. Omit to search every account.")},
             {"amount_minor", integer("Exact signed amount. Do not combine with min/max.")},
             {"category_id",
              nullable_text("Only this category; null = uncategorized regular rows.")},
             {"cleared", flag()},
             {"from", date()},
             {"ledger_id", ledger_id()},
             {"limit", {{"type", "integer"}, {"default", 200}, {"minimum", 1}, {"maximum", 1000}}},
             {"max_amount_minor", integer()},
             {"memo", text("Memo contains this text.")},
             {"min_amount_minor", integer()},
             {"payee", text("Payee contains this text.")},
             {"reconciled", flag()},
             {"to", date()}}),
        true, false));
    // The month is required, with no fallback to the current one, while ledger_id stays optional
    // as its shared description says.
    list.push_back(tool(
        "get_budget_month",
        "Budget for one month: Available to Budget, and per visible category the assigned, "
        "activity and available amounts (available includes rollover from earlier months; "
        "negative = overspent: only a positive available rolls over, and an overspent amount is "
        "taken from the next month's Available to Budget). Hidden categories are summarised "
        "only.",
        object({{"ledger_id", ledger_id()}, {"month", month("YYYY-MM")}}, {"month"}), true, false));
    // Each month is checked for shape on its own. The span of 36 months and the order of the two
    // ends are not expressed in the schema, so they have to be checked when the call is handled.
    list.push_back(
        tool("get_spending_summary",
             "Activity per month over a range of up to 36 months, by category (default), category "
             "group, or payee, computed the same way as the budget's Activity column (transfers "
             "between budget accounts excluded). Negative = spending. Also returns income and "
             "uncategorized activity per month.",
             object({{"category_ids", text_list("Only these categories.")},
                     {"from", month("First month, YYYY-MM")},
                     {"group_by",
                      {{"type", "string"},
                       {"default", "category"},
                       {"enum", json::array({"category", "group", "payee"})}}},
                     {"ledger_id", ledger_id()},
                     {"to", month("Last month, YYYY-MM")}},
                    {"from", "to"}),
             true, false));
    // Both dates are required because the result includes projected rows, which need an end date.
    // The span of 400 days is given in the text alone.
    list.push_back(tool(
        "list_scheduled",
        "Recurring transactions (entered and upcoming) and generated loan interest (posted and "
        "projected) dated between two dates (inclusive, at most 400 days apart). An entered "
        "recurring row is matched by import_transactions when the amount agrees within 3 days of "
        "its date. Generated loan interest is never matched: when a loan_interest row is "
        "returned, leave that statement's interest row out of the import.",
        object({{"account_id", text("Only rows on this account (either side of a transfer).")},
                {"from", date()},
                {"ledger_id", ledger_id()},
                {"to", date()}},
               {"from", "to"}),
        true, false));

    // Describes one statement row. The schema accepts transfer_account_id together with
    // category_id, so the rule against setting both rests on the description. Here category_id is
    // plain text: a row without a category omits the key, and null is refused.
    json import_row = object(
        {{"amount_minor",
          integer("Minor units from this account's perspective; negative = money out (card or "
                  "loan charges are negative, payments and refunds positive).")},
         {"category_id", text()},
         {"date", date()},
         {"memo", text()},
         {"payee", text()},
         {"transfer_account_id",
          text("Set for transfers such as card payments; do not also set category_id.")}},
        {"date", "payee", "amount_minor"});
    // The schema admits 500 rows while the text asks for at most 200. With a body of 64 KiB, 200
    // rows leave about 327 bytes each and 500 rows about 131, before the rest of the request is
    // counted. dry_run is required and has no default, so a caller must state whether it means to
    // write.
    list.push_back(tool(
        "import_transactions",
        "Import statement rows into one account. All-or-nothing. Run with dry_run=true first and "
        "show the user the result. Existing matching rows are not duplicated. Rows with warnings "
        "need the user's decision; commit them only with acknowledge_warnings=true. Send at most "
        "200 rows per call (request bodies are capped at 64 KiB); split longer statements. "
        "Amounts are from the Quillmarsh account's perspective: for credit card and loan "
        "accounts, charges and purchases are negative and payments and refunds are positive.",
        object({{"account_id", text("The statement's account (from list_accounts).")},
                {"acknowledge_warnings", flag_default(false)},
                {"dry_run", flag()},
                {"ledger_id", ledger_id()},
                {"mark_cleared", flag_default(true)},
                {"rows", rows_of(std::move(import_row), 1, 500)},
                {"source", text("Label such as the statement file name.")}},
               {"account_id", "dry_run", "rows"}),
        false, false));

    // Lists the editable fields. As object() forbids other keys, an account move or a change of
    // the cleared state cannot even be expressed. Only category_id accepts null, which removes the
    // category; a memo is cleared with an empty string.
    json changes = object({{"amount_minor", integer()},
                           {"category_id", nullable_text()},
                           {"date", date()},
                           {"memo", text()},
                           {"payee", text()}});
    // Refuses an empty "changes" object, which none of the optional fields would rule out by
    // themselves. It has to be set before the schema is moved into edit_row.
    changes["minProperties"] = 1;
    json edit_row = object({{"changes", std::move(changes)}, {"transaction_id", text()}},
                           {"transaction_id", "changes"});
    // Announced as destructive because it overwrites existing values. allow_reconciled defaults to
    // false, so touching reconciled rows takes a deliberate argument.
    list.push_back(tool(
        "edit_transactions",
        "Partially edit 1-200 transactions atomically. Required dry_run=true previews every "
        "changed row, including transfer counterparts, without writing or backing up. Omitted "
        "fields stay unchanged; memo=\"\" clears the memo and category_id=null removes the "
        "category. Reconciled rows on either side require explicit user agreement before "
        "committing with allow_reconciled=true; previews report warnings even without that flag. "
        "Generated loan rows and closed accounts remain protected. No account moves, transfer "
        "conversion, or reconciliation changes.",
        object({{"allow_reconciled", flag_default(false)},
                {"dry_run", flag()},
                {"ledger_id", ledger_id()},
                {"rows", rows_of(std::move(edit_row), 1, 200)}},
               {"dry_run", "rows"}),
        false, true));

    // The amount is the new total and not a difference. To move 5000 from a category with 20000
    // assigned to one with 3000, send 15000 for the first and 8000 for the second.
    json assign_row =
        object({{"assigned_minor", integer("New assigned amount for the month in minor units.")},
                {"category_id", text("A visible, non-built-in category from get_budget_month.")}},
               {"category_id", "assigned_minor"});
    // The month stands beside the rows and not inside them, so one call covers a single month, and
    // a move between categories fits in one atomic batch.
    list.push_back(tool(
        "set_budget_amounts",
        "Preview or set the assigned amount for 1-200 categories in one month, all-or-nothing. "
        "Required dry_run=true returns before/after assigned, activity and available per "
        "category plus Available to Budget, without writing. Amounts replace the current "
        "assignment (not add to it). To move money, lower one category and raise another in the "
        "same batch. Changes cascade into later months' available.",
        object({{"dry_run", flag()},
                {"ledger_id", ledger_id()},
                {"month", month("YYYY-MM")},
                {"rows", rows_of(std::move(assign_row), 1, 200)}},
               {"month", "dry_run", "rows"}),
        false, true));

    // Bounds the old names to between 1 and 50. In this tool "from" and "to" are payee names,
    // whereas in the listing and summary tools they are dates or months.
    json from_names = text_list();
    from_names["minItems"] = 1;
    from_names["maxItems"] = 50;
    list.push_back(
        tool("rename_payee",
             "Preview or rename payees on every regular transaction. Several from names merge them "
             "into to; to may be an existing payee. Names match case-insensitively. Transfers and "
             "Starting Balance are never renamed. Generated loan rows and closed-account rows keep "
             "their names and are counted as skipped. Required dry_run=true lists affected rows "
             "without writing. Reconciled rows require the user's agreement and "
             "allow_reconciled=true. A commit that changes anything takes a safety backup.",
             object({{"allow_reconciled", flag_default(false)},
                     {"dry_run", flag()},
                     {"from", std::move(from_names)},
                     {"ledger_id", ledger_id()},
                     {"to", text()}},
                    {"from", "to", "dry_run"}),
             false, true));
    // The import_id comes from the result of import_transactions or from the rows of
    // list_transactions. It identifies a whole import, so there is no argument for undoing single
    // rows.
    list.push_back(tool(
        "revert_import",
        "Preview or undo one import_transactions commit by its import_id, all-or-nothing. "
        "Deletes only rows the import created, restores rows it converted into transfer "
        "counterparts, and removes its tag and cleared flag from rows it matched. Refuses with "
        "revert_blocked if a row it would delete or restore was edited, reconciled or used by a "
        "later import since, or a matched row it cleared has been reconciled. Required "
        "dry_run=true lists the rows and account balance changes without writing. A commit takes "
        "a safety backup. Only imports made since revert support was added can be reverted.",
        object({{"dry_run", flag()},
                {"import_id", text("The import_id returned by import_transactions.")},
                {"ledger_id", ledger_id()}},
               {"import_id", "dry_run"}),
        false, true));
    // Unlike the other writing tools, this one has no dry_run: a valid call creates the category
    // at once. The description therefore asks the caller to look for a fitting category first.
    list.push_back(
        tool("create_category",
             "Create a category in a group. Reuse an existing category whenever one fits.",
             object({{"group_id", text()}, {"ledger_id", ledger_id()}, {"name", text()}},
                    {"group_id", "name"}),
             false, false));

    // Here the list holds plain IDs, not row objects, since one "cleared" value applies to all of
    // them. That value is the state to reach, not a toggle, so clearing some rows and unclearing
    // others takes two calls.
    json transaction_ids = text_list();
    transaction_ids["minItems"] = 1;
    transaction_ids["maxItems"] = 1000;
    list.push_back(
        tool("set_cleared",
             "Preview or commit clearing/unclearing 1-1000 transactions atomically. Required "
             "dry_run=true returns before/after states without writes or events; dry_run=false "
             "revalidates and applies changes. Reconciled and generated loan rows cannot change. "
             "Transfer counterparts are not automatically cleared.",
             object({{"cleared", flag()},
                     {"dry_run", flag()},
                     {"ledger_id", ledger_id()},
                     {"transaction_ids", std::move(transaction_ids)}},
                    {"transaction_ids", "cleared", "dry_run"}),
             false, false));
    // The sign of the balance matters: in a currency with two decimals, 250.00 owed on a card is
    // sent as -25000. Sent as 25000, it would not match an account balance of -25000, and a commit
    // would lock nothing.
    list.push_back(tool(
        "reconcile",
        "Preview or commit reconciliation against the statement closing balance. Required "
        "dry_run=true returns balances, difference, and IDs/count of rows that would lock, "
        "without writes or events. dry_run=false rechecks the balance and locks eligible cleared "
        "rows atomically; a mismatch returns balance_mismatch and locks nothing. Money owed on a "
        "card or loan is negative.",
        object({{"account_id", text()},
                {"dry_run", flag()},
                {"ledger_id", ledger_id()},
                {"statement_balance_minor",
                 integer("Statement closing balance in minor units, from the account's "
                         "perspective; pass a negative value for money owed on a card or loan.")}},
               {"account_id", "statement_balance_minor", "dry_run"}),
        false, true));
    return list;
}

}  // namespace qm::mcp::tools
