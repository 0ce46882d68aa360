#include "db/migrations.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "db/month_sums.h"

namespace qm::db::migrations {
namespace {

// Released migrations are never edited: a database records only the version it has applied,
// so a changed text would leave old and new databases with different schemas. Change the
// schema by appending a version. Plain CREATE (no IF NOT EXISTS) makes a table that is present
// without its version row a failure instead of a silently different schema.
constexpr std::array<Migration, current_version> migration_list{{
    {1, R"sql(CREATE TABLE ledgers (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    description TEXT,
    currency TEXT NOT NULL DEFAULT 'USD',
    demo INTEGER NOT NULL DEFAULT 0,
    date_format TEXT NOT NULL DEFAULT 'MDY',
    number_format TEXT NOT NULL DEFAULT 'comma_dot',
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);)sql"},

    {2, R"sql(CREATE TABLE category_groups (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_hidden INTEGER NOT NULL DEFAULT 0,
    is_system_category_group INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_category_groups_ledger_sort ON category_groups(ledger_id, sort_order);
CREATE INDEX idx_category_groups_ledger_hidden_sort
    ON category_groups(ledger_id, is_hidden, sort_order);)sql"},

    {3, R"sql(CREATE TABLE categories (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    group_id TEXT NOT NULL REFERENCES category_groups(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    sort_order INTEGER NOT NULL DEFAULT 0,
    is_hidden INTEGER NOT NULL DEFAULT 0,
    is_system_category INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_categories_group ON categories(group_id);
CREATE INDEX idx_categories_ledger_group ON categories(ledger_id, group_id);
CREATE INDEX idx_categories_ledger_hidden_sort ON categories(ledger_id, is_hidden, sort_order);
CREATE INDEX idx_categories_ledger_system ON categories(ledger_id, is_system_category);)sql"},

    {4, R"sql(CREATE TABLE accounts (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    account_type TEXT NOT NULL,
    closed_at TEXT,
    transfer_category_id TEXT REFERENCES categories(id),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_accounts_ledger_closed ON accounts(ledger_id, closed_at);
CREATE INDEX idx_accounts_ledger_transfer_cat ON accounts(ledger_id, transfer_category_id);)sql"},

    // import_id is the external id of an imported row, not a reference to imports.
    {5, R"sql(CREATE TABLE transactions (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    account_id TEXT NOT NULL REFERENCES accounts(id),
    category_id TEXT REFERENCES categories(id),
    payee TEXT NOT NULL DEFAULT '',
    memo TEXT,
    amount_minor INTEGER NOT NULL DEFAULT 0,
    date TEXT NOT NULL,
    transfer_pair_id TEXT,
    transfer_account_id TEXT REFERENCES accounts(id),
    transfer_type TEXT,
    budget_impact INTEGER NOT NULL DEFAULT 1,
    running_balance_minor INTEGER NOT NULL DEFAULT 0,
    import_id TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_txn_ledger_account_date ON transactions(ledger_id, account_id, date);
CREATE INDEX idx_txn_ledger_category_budget_date
    ON transactions(ledger_id, category_id, budget_impact, date);
CREATE INDEX idx_txn_transfer_pair ON transactions(transfer_pair_id);
CREATE INDEX idx_txn_transfer_type ON transactions(transfer_type);
CREATE INDEX idx_txn_ledger_import ON transactions(ledger_id, import_id);)sql"},

    {6, R"sql(CREATE TABLE budgets (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    category_id TEXT NOT NULL REFERENCES categories(id),
    year INTEGER NOT NULL,
    month INTEGER NOT NULL,
    budgeted_minor INTEGER NOT NULL DEFAULT 0,
    activity_minor INTEGER NOT NULL DEFAULT 0,
    available_minor INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (ledger_id, category_id, year, month)
);
CREATE INDEX idx_budgets_ledger_year_month ON budgets(ledger_id, year, month);)sql"},

    {7, R"sql(CREATE TABLE imports (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    filename TEXT NOT NULL,
    status TEXT NOT NULL,
    total_rows INTEGER NOT NULL DEFAULT 0,
    imported_count INTEGER NOT NULL DEFAULT 0,
    skipped_count INTEGER NOT NULL DEFAULT 0,
    corrected_count INTEGER NOT NULL DEFAULT 0,
    correction_details TEXT,
    error_message TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_imports_ledger_created ON imports(ledger_id, created_at);)sql"},

    {8, R"sql(CREATE TABLE ynab_imports (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    status TEXT NOT NULL,
    stats TEXT,
    error_message TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_ynab_imports_ledger_status ON ynab_imports(ledger_id, status);)sql"},

    {9, R"sql(ALTER TABLE transactions ADD COLUMN cleared_at TEXT;
ALTER TABLE transactions ADD COLUMN reconciled_at TEXT;
CREATE INDEX idx_txn_ledger_account_cleared_reconciled
    ON transactions(ledger_id, account_id, cleared_at, reconciled_at);)sql"},

    // The table CHECK holds the shape of a rule: a regular rule names no destination; a
    // transfer rule moves a positive amount between two different accounts and has no
    // category of its own.
    {10, R"sql(CREATE TABLE recurring_transactions (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    rule_kind TEXT NOT NULL CHECK (rule_kind IN ('regular', 'transfer')),
    source_account_id TEXT NOT NULL REFERENCES accounts(id),
    destination_account_id TEXT REFERENCES accounts(id),
    category_id TEXT REFERENCES categories(id),
    payee TEXT NOT NULL DEFAULT '',
    memo TEXT,
    amount_minor INTEGER NOT NULL,
    start_date TEXT NOT NULL,
    next_date TEXT NOT NULL,
    interval_count INTEGER NOT NULL CHECK (interval_count > 0),
    interval_unit TEXT NOT NULL CHECK (interval_unit IN ('day', 'week', 'month', 'year')),
    anchor_day INTEGER NOT NULL CHECK (anchor_day BETWEEN 1 AND 31),
    anchor_is_month_end INTEGER NOT NULL CHECK (anchor_is_month_end IN (0, 1)),
    stopped_at TEXT,
    revision INTEGER NOT NULL DEFAULT 1 CHECK (revision > 0),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    CHECK (
        (rule_kind = 'regular' AND destination_account_id IS NULL)
        OR (rule_kind = 'transfer'
            AND destination_account_id IS NOT NULL
            AND destination_account_id <> source_account_id
            AND category_id IS NULL
            AND amount_minor > 0)
    )
);
CREATE INDEX idx_recurring_transactions_due
    ON recurring_transactions(ledger_id, next_date, id) WHERE stopped_at IS NULL;
CREATE INDEX idx_recurring_transactions_source_account
    ON recurring_transactions(source_account_id);
CREATE INDEX idx_recurring_transactions_destination_account
    ON recurring_transactions(destination_account_id);
CREATE INDEX idx_recurring_transactions_category ON recurring_transactions(category_id);
CREATE TABLE recurring_occurrences (
    id TEXT PRIMARY KEY,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    recurring_transaction_id TEXT NOT NULL
        REFERENCES recurring_transactions(id) ON DELETE CASCADE,
    scheduled_date TEXT NOT NULL,
    created_at TEXT NOT NULL,
    UNIQUE (recurring_transaction_id, scheduled_date)
);
CREATE INDEX idx_recurring_occurrences_ledger_date
    ON recurring_occurrences(ledger_id, scheduled_date);
ALTER TABLE transactions ADD COLUMN recurring_occurrence_id TEXT
    REFERENCES recurring_occurrences(id) ON DELETE SET NULL;
CREATE INDEX idx_transactions_recurring_occurrence ON transactions(recurring_occurrence_id);)sql"},

    {11, R"sql(ALTER TABLE ledgers ADD COLUMN setup_status TEXT NOT NULL DEFAULT 'ready'
    CHECK (setup_status IN ('ready', 'ynab_import_pending'));)sql"},

    {12, R"sql(CREATE TABLE loan_interest_settings (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    method TEXT NOT NULL DEFAULT 'monthly_opening_actual_365'
        CHECK (method = 'monthly_opening_actual_365'),
    accrual_start_date TEXT NOT NULL,
    payee TEXT NOT NULL,
    enabled INTEGER NOT NULL DEFAULT 1 CHECK (enabled IN (0, 1)),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
CREATE INDEX idx_loan_interest_settings_ledger_enabled
    ON loan_interest_settings(ledger_id, enabled, account_id);
CREATE TABLE loan_interest_rates (
    account_id TEXT NOT NULL REFERENCES loan_interest_settings(account_id) ON DELETE CASCADE,
    effective_date TEXT NOT NULL,
    annual_rate_micropct INTEGER NOT NULL CHECK (annual_rate_micropct >= 0),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (account_id, effective_date)
);
CREATE INDEX idx_loan_interest_rates_account_date
    ON loan_interest_rates(account_id, effective_date);
CREATE TABLE loan_interest_postings (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES loan_interest_settings(account_id) ON DELETE CASCADE,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    year INTEGER NOT NULL,
    month INTEGER NOT NULL CHECK (month BETWEEN 1 AND 12),
    period_start TEXT NOT NULL,
    period_end TEXT NOT NULL,
    opening_balance_minor INTEGER NOT NULL,
    interest_amount_minor INTEGER NOT NULL,
    calculation_json TEXT NOT NULL,
    calculation_version INTEGER NOT NULL,
    transaction_id TEXT UNIQUE REFERENCES transactions(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (account_id, year, month)
);
CREATE INDEX idx_loan_interest_postings_account_period
    ON loan_interest_postings(account_id, year, month);
CREATE INDEX idx_loan_interest_postings_ledger_period
    ON loan_interest_postings(ledger_id, year, month);
CREATE INDEX idx_loan_interest_postings_transaction ON loan_interest_postings(transaction_id);
CREATE TABLE loan_balance_checkpoints (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES loan_interest_settings(account_id) ON DELETE CASCADE,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    statement_date TEXT NOT NULL,
    target_balance_minor INTEGER NOT NULL,
    adjustment_transaction_id TEXT REFERENCES transactions(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    UNIQUE (account_id, statement_date)
);
CREATE INDEX idx_loan_balance_checkpoints_account_date
    ON loan_balance_checkpoints(account_id, statement_date);
CREATE INDEX idx_loan_balance_checkpoints_ledger
    ON loan_balance_checkpoints(ledger_id, statement_date);
CREATE INDEX idx_loan_balance_checkpoints_adjustment
    ON loan_balance_checkpoints(adjustment_transaction_id);)sql"},

    {13, R"sql(DROP TABLE IF EXISTS loan_balance_checkpoints;)sql"},

    // The existence test matches any category of that name, system or not, so a ledger whose
    // user already made one does not get a second.
    {14,
     R"sql(INSERT INTO categories (id, ledger_id, group_id, name, sort_order, is_hidden, is_system_category, created_at, updated_at)
SELECT lower(hex(randomblob(16))),
       g.ledger_id,
       g.id,
       'Loan Interest & Fees',
       4,
       0,
       1,
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now'),
       strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
FROM category_groups g
WHERE g.is_system_category_group = 1
  AND NOT EXISTS (
    SELECT 1 FROM categories c
    WHERE c.ledger_id = g.ledger_id AND c.name = 'Loan Interest & Fees'
  );)sql"},

    // Older ledgers may hold duplicates of a system category; MIN(id) picks one per ledger so
    // the unique index created last can be built.
    {15, R"sql(ALTER TABLE categories ADD COLUMN system_key TEXT;
UPDATE categories SET system_key = 'inflow'
WHERE id IN (
    SELECT MIN(id) FROM categories
    WHERE is_system_category = 1 AND name IN ('Inflow', 'Available to Budget')
    GROUP BY ledger_id
);
UPDATE categories SET system_key = 'transfer'
WHERE id IN (
    SELECT MIN(id) FROM categories
    WHERE is_system_category = 1 AND name = 'Transfer'
    GROUP BY ledger_id
);
UPDATE categories SET system_key = 'asset_adjustment'
WHERE id IN (
    SELECT MIN(id) FROM categories
    WHERE is_system_category = 1 AND name = 'Asset Adjustment'
    GROUP BY ledger_id
);
UPDATE categories SET system_key = 'loan_interest_fees'
WHERE id IN (
    SELECT MIN(id) FROM categories
    WHERE is_system_category = 1 AND name = 'Loan Interest & Fees'
    GROUP BY ledger_id
);
UPDATE categories
SET name = 'Available to Budget', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')
WHERE system_key = 'inflow' AND name <> 'Available to Budget';
CREATE UNIQUE INDEX idx_categories_ledger_system_key
    ON categories(ledger_id, system_key) WHERE system_key IS NOT NULL;)sql"},

    // transaction_id and pair_transaction_id carry no reference on purpose: deleting a
    // transaction is neither refused because of the journal nor rewrites it.
    {16, R"sql(CREATE TABLE statement_import_journal (
    import_id TEXT NOT NULL REFERENCES imports(id) ON DELETE CASCADE,
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('created', 'matched', 'linked')),
    transaction_id TEXT NOT NULL,
    pair_transaction_id TEXT,
    tagged INTEGER NOT NULL DEFAULT 0 CHECK (tagged IN (0, 1)),
    cleared_by_import INTEGER NOT NULL DEFAULT 0 CHECK (cleared_by_import IN (0, 1)),
    original_json TEXT,
    after_json TEXT,
    pair_after_json TEXT,
    PRIMARY KEY (import_id, seq)
);
CREATE INDEX idx_statement_import_journal_txn ON statement_import_journal(transaction_id);
CREATE INDEX idx_statement_import_journal_pair
    ON statement_import_journal(pair_transaction_id);)sql"},

    // Read paths of a large ledger: category and account sums read the amount from an index
    // alone, balance walks and register pages read an account's rows in their display order
    // without a sort, and the rows that name an account as their transfer side are found without
    // reading the whole ledger. The stored running balance stays out of every index: walks
    // rewrite it while reading the account's rows, and a cursor on an index whose key changes
    // under it can meet the same row again (migration 18 revisits this).
    {17, R"sql(CREATE INDEX idx_txn_ledger_category_budget_date_amount
    ON transactions(ledger_id, category_id, budget_impact, date, amount_minor);
CREATE INDEX idx_txn_ledger_account_date_order
    ON transactions(ledger_id, account_id, date, created_at, id, amount_minor);
CREATE INDEX idx_txn_ledger_transfer_account ON transactions(ledger_id, transfer_account_id);)sql"},

    // The balance walk and the balance announcements read an account's stored balances from
    // the order index alone. Walks read every row they need before writing any, so rewriting a
    // balance never moves an entry under an open cursor. Month summaries sum budgeted amounts
    // per category and per ledger from indexes alone, and payee suggestions read the rows of
    // each payee text from an index alone.
    {18, R"sql(DROP INDEX idx_txn_ledger_account_date_order;
CREATE INDEX idx_txn_ledger_account_date_order
    ON transactions(ledger_id, account_id, date, created_at, id, amount_minor,
    running_balance_minor);
DROP INDEX idx_budgets_ledger_year_month;
CREATE INDEX idx_budgets_ledger_year_month ON budgets(ledger_id, year, month, budgeted_minor);
CREATE INDEX idx_budgets_ledger_category_month_budgeted
    ON budgets(ledger_id, category_id, year, month, budgeted_minor);
CREATE INDEX idx_txn_ledger_payee
    ON transactions(ledger_id, payee, date, created_at, recurring_occurrence_id, transfer_pair_id)
    WHERE transfer_pair_id IS NULL;)sql"},

    // Month summaries read each category's month sums and their running totals instead of its
    // whole history. The triggers note the month of every change to a row that the sums count
    // (one note per changed row: an append, the cheapest write); db::month_sums brings the noted
    // categories up to date from their earliest noted month on, in the same database transaction
    // as the change (or before the next read of the sums). During a ledger's cascading delete
    // nothing is noted: its sums go with it. Existing ledgers are noted in full here; their sums
    // are filled by version 23, which gives the sums the columns of the carry-over rule.
    {19, R"sql(CREATE TABLE category_month_sums (
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    category_id TEXT NOT NULL,
    year INTEGER NOT NULL,
    month INTEGER NOT NULL,
    activity_minor INTEGER,
    budgeted_minor INTEGER NOT NULL,
    activity_through_minor INTEGER,
    budgeted_through_minor INTEGER,
    PRIMARY KEY (ledger_id, category_id, year, month)
) WITHOUT ROWID;
CREATE TABLE category_month_sums_pending (
    ledger_id TEXT NOT NULL REFERENCES ledgers(id) ON DELETE CASCADE,
    category_id TEXT NOT NULL,
    from_date TEXT,
    from_year INTEGER,
    from_month INTEGER
);
CREATE TRIGGER trg_transactions_month_sums_insert AFTER INSERT ON transactions
WHEN NEW.category_id IS NOT NULL AND NEW.budget_impact = 1
BEGIN
    INSERT INTO category_month_sums_pending (ledger_id, category_id, from_date)
    VALUES (NEW.ledger_id, NEW.category_id, NEW.date);
END;
CREATE TRIGGER trg_transactions_month_sums_delete AFTER DELETE ON transactions
WHEN OLD.category_id IS NOT NULL AND OLD.budget_impact = 1
BEGIN
    INSERT INTO category_month_sums_pending (ledger_id, category_id, from_date)
    SELECT OLD.ledger_id, OLD.category_id, OLD.date
    WHERE EXISTS (SELECT 1 FROM ledgers WHERE id = OLD.ledger_id);
END;
CREATE TRIGGER trg_transactions_month_sums_update
AFTER UPDATE OF ledger_id, category_id, amount_minor, date, budget_impact ON transactions
BEGIN
    INSERT INTO category_month_sums_pending (ledger_id, category_id, from_date)
    SELECT OLD.ledger_id, OLD.category_id, OLD.date
    WHERE OLD.category_id IS NOT NULL AND OLD.budget_impact = 1
    UNION ALL
    SELECT NEW.ledger_id, NEW.category_id, NEW.date
    WHERE NEW.category_id IS NOT NULL AND NEW.budget_impact = 1;
END;
CREATE TRIGGER trg_budgets_month_sums_insert AFTER INSERT ON budgets
BEGIN
    INSERT INTO category_month_sums_pending (ledger_id, category_id, from_year, from_month)
    VALUES (NEW.ledger_id, NEW.category_id, NEW.year, NEW.month);
END;
CREATE TRIGGER trg_budgets_month_sums_delete AFTER DELETE ON budgets
BEGIN
    INSERT INTO category_month_sums_pending (ledger_id, category_id, from_year, from_month)
    SELECT OLD.ledger_id, OLD.category_id, OLD.year, OLD.month
    WHERE EXISTS (SELECT 1 FROM ledgers WHERE id = OLD.ledger_id);
END;
CREATE TRIGGER trg_budgets_month_sums_update
AFTER UPDATE OF ledger_id, category_id, year, month, budgeted_minor ON budgets
BEGIN
    INSERT INTO category_month_sums_pending (ledger_id, category_id, from_year, from_month)
    VALUES (OLD.ledger_id, OLD.category_id, OLD.year, OLD.month),
           (NEW.ledger_id, NEW.category_id, NEW.year, NEW.month);
END;
INSERT INTO category_month_sums_pending (ledger_id, category_id, from_date)
SELECT ledger_id, category_id, MIN(date) FROM transactions
WHERE category_id IS NOT NULL AND budget_impact = 1 AND ledger_id IN (SELECT id FROM ledgers)
GROUP BY ledger_id, category_id;
INSERT INTO category_month_sums_pending (ledger_id, category_id, from_year, from_month)
SELECT ledger_id, category_id, year, month FROM budgets
WHERE ledger_id IN (SELECT id FROM ledgers);)sql"},

    // The stored running balance leaves the order index again. A back-dated change rewrites the
    // balance of every later row of its account, and with the balance in the index each rewrite
    // also moved an index entry: about half the cost of the rewrite and of its commit. Walks
    // compare with the stored value where they write it; announcements sum the amounts the index
    // holds, which is what every write stores. The category index without the amount goes: it
    // is the leading part of the one with it, which serves every query it served at 8 bytes more
    // per entry, and every row write and every schema load paid for it. (The account index
    // without the order keys stays: counting an account's rows reads it at half the width.)
    {20, R"sql(DROP INDEX idx_txn_ledger_account_date_order;
CREATE INDEX idx_txn_ledger_account_date_order
    ON transactions(ledger_id, account_id, date, created_at, id, amount_minor);
DROP INDEX idx_txn_ledger_category_budget_date;)sql"},

    // The change log of the register: a page that read the rows at sequence S asks for what
    // changed after S and patches its copy. Triggers keep it, so that no write path can forget
    // it. Each change advances the one sequence of the database and appends one entry tagged
    // with it (an append is the cheapest write):
    // - 'row' / 'gone': a row written or deleted, with its account, and the account it left
    //   when the write moved it. The update trigger names every column but the stored balance:
    //   a column added to transactions later must be added to it.
    // - 'balances': the stored balances of an account rewritten alone, from one row on (the walk
    //   after a back-dated change rewrites every later balance of the account, one statement per
    //   row). The walk notes it once itself (db::change_log): a trigger on that column, even one
    //   that never runs its body, makes each of those statements keep a statement journal, 220 ms
    //   more for a row dated nine years back on the benchmark ledger.
    // - 'account' / 'category': an account renamed, closed or reopened, or a category renamed:
    //   every row that shows its name or state changed with it. A loan-interest posting linked or
    //   unlinked is a 'row' entry of its row.
    // Entries older than the last 100,000 changes are pruned every 1,024 changes, and `floor`
    // says below which sequence the log no longer answers. A ledger's cascading delete logs none
    // of its rows (they go with it) and clears its entries after the cascade. The log id is
    // random per database and is renewed by a restore, so that a page notices another history.
    {21, R"sql(CREATE TABLE transaction_change_log (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    log_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    floor INTEGER NOT NULL
);
INSERT INTO transaction_change_log (id, log_id, seq, floor)
VALUES (1, lower(hex(randomblob(16))), 0, 0);
CREATE TABLE transaction_changes (
    seq INTEGER PRIMARY KEY,
    ledger_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('row', 'gone', 'balances', 'account', 'category')),
    transaction_id TEXT,
    account_id TEXT,
    old_account_id TEXT,
    category_id TEXT,
    from_date TEXT,
    from_created_at TEXT
);
CREATE TRIGGER trg_transactions_change_insert AFTER INSERT ON transactions
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id)
    SELECT seq, NEW.ledger_id, 'row', NEW.id, NEW.account_id FROM transaction_change_log;
END;
CREATE TRIGGER trg_transactions_change_update AFTER UPDATE OF id, ledger_id, account_id,
    category_id, payee, memo, amount_minor, date, transfer_pair_id, transfer_account_id,
    transfer_type, budget_impact, import_id, recurring_occurrence_id, cleared_at, reconciled_at,
    created_at, updated_at ON transactions
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id,
        old_account_id)
    SELECT seq, NEW.ledger_id, 'row', NEW.id, NEW.account_id,
           CASE WHEN OLD.account_id IS NOT NEW.account_id THEN OLD.account_id END
    FROM transaction_change_log;
END;
CREATE TRIGGER trg_transactions_change_delete AFTER DELETE ON transactions
WHEN EXISTS (SELECT 1 FROM ledgers WHERE id = OLD.ledger_id)
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id)
    SELECT seq, OLD.ledger_id, 'gone', OLD.id, OLD.account_id FROM transaction_change_log;
END;
CREATE TRIGGER trg_accounts_change_display AFTER UPDATE OF name, closed_at ON accounts
WHEN OLD.name IS NOT NEW.name OR (OLD.closed_at IS NULL) IS NOT (NEW.closed_at IS NULL)
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, account_id)
    SELECT seq, NEW.ledger_id, 'account', NEW.id FROM transaction_change_log;
END;
CREATE TRIGGER trg_accounts_change_delete AFTER DELETE ON accounts
WHEN EXISTS (SELECT 1 FROM ledgers WHERE id = OLD.ledger_id)
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, account_id)
    SELECT seq, OLD.ledger_id, 'account', OLD.id FROM transaction_change_log;
END;
CREATE TRIGGER trg_categories_change_display AFTER UPDATE OF name ON categories
WHEN OLD.name IS NOT NEW.name
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, category_id)
    SELECT seq, NEW.ledger_id, 'category', NEW.id FROM transaction_change_log;
END;
CREATE TRIGGER trg_categories_change_delete AFTER DELETE ON categories
WHEN EXISTS (SELECT 1 FROM ledgers WHERE id = OLD.ledger_id)
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, category_id)
    SELECT seq, OLD.ledger_id, 'category', OLD.id FROM transaction_change_log;
END;
CREATE TRIGGER trg_loan_interest_postings_change_insert AFTER INSERT ON loan_interest_postings
WHEN NEW.transaction_id IS NOT NULL
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id)
    SELECT l.seq, t.ledger_id, 'row', t.id, t.account_id
    FROM transactions t, transaction_change_log l WHERE t.id = NEW.transaction_id;
END;
CREATE TRIGGER trg_loan_interest_postings_change_update
AFTER UPDATE OF id, transaction_id ON loan_interest_postings
WHEN OLD.id IS NOT NEW.id OR OLD.transaction_id IS NOT NEW.transaction_id
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id)
    SELECT l.seq, t.ledger_id, 'row', t.id, t.account_id
    FROM transactions t, transaction_change_log l WHERE t.id = OLD.transaction_id;
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id)
    SELECT l.seq, t.ledger_id, 'row', t.id, t.account_id
    FROM transactions t, transaction_change_log l
    WHERE t.id = NEW.transaction_id AND NEW.transaction_id IS NOT OLD.transaction_id;
END;
CREATE TRIGGER trg_loan_interest_postings_change_delete AFTER DELETE ON loan_interest_postings
WHEN OLD.transaction_id IS NOT NULL
BEGIN
    UPDATE transaction_change_log SET seq = seq + 1;
    INSERT INTO transaction_changes (seq, ledger_id, kind, transaction_id, account_id)
    SELECT l.seq, t.ledger_id, 'row', t.id, t.account_id
    FROM transactions t, transaction_change_log l WHERE t.id = OLD.transaction_id;
END;
CREATE TRIGGER trg_ledgers_change_delete AFTER DELETE ON ledgers
BEGIN
    DELETE FROM transaction_changes WHERE ledger_id = OLD.id;
END;
CREATE TRIGGER trg_transaction_change_log_prune AFTER UPDATE OF seq ON transaction_change_log
WHEN NEW.seq % 1024 = 0
BEGIN
    UPDATE transaction_change_log SET floor = max(floor, NEW.seq - 100000);
    DELETE FROM transaction_changes WHERE seq <= NEW.seq - 100000;
END;)sql"},

    // The change log is pruned by the running-balance walk (db::change_log::prune), once per walk,
    // instead of by a trigger on the sequence: a trigger on that row, even one whose body runs
    // once in 1,024 changes, made the advance of the sequence that every written row makes keep
    // a statement journal, a sixth of the cost of importing 10,000 rows. No query selects rows
    // by transfer type, and its index was written with every row.
    {22, R"sql(DROP TRIGGER trg_transaction_change_log_prune;
DROP INDEX idx_txn_transfer_type;)sql"},

    // Overspending is taken once. A category overspent at the end of a month starts the next
    // month at 0 and the amount comes off that month's Available to Budget; before, the
    // negative amount also stayed in the category for every later month, so Available to
    // Budget and the categories together held less than the budget's money. The month sums
    // keep each category's available at the end of the month and the overspending that arose
    // in it so far, and every stored budget row is recomputed by the new rule here.
    {23, R"sql(ALTER TABLE category_month_sums ADD COLUMN available_minor INTEGER;
ALTER TABLE category_month_sums ADD COLUMN overspent_through_minor INTEGER;)sql",
     month_sums::rebuild},

    // Money that crosses into or out of the budget counts once, on the budget account's row.
    // Before, a withdrawal from a tracking account booked its tracking row to the account's
    // category (so the category lost the amount while checking gained it), and a transfer
    // between two off-budget accounts (loan to loan, tracking to tracking, a loan draw into a
    // tracking account, a loan payment out of one) booked both or one of its off-budget rows to
    // a category although no budget money moved. The budget row of a withdrawal takes the
    // tracking account's category first (read while the tracking row still holds it), then every
    // off-budget row of those kinds takes "Transfer" without budget impact. The month sums'
    // triggers note each rewritten row; the fill rewrites the sums and budget rows from there.
    {24, R"sql(UPDATE transactions SET
    category_id = COALESCE(
        (SELECT a.transfer_category_id FROM accounts a WHERE a.id = transactions.transfer_account_id),
        (SELECT o.category_id FROM transactions o WHERE o.transfer_pair_id = transactions.transfer_pair_id
         AND o.id <> transactions.id AND o.budget_impact = 1)),
    budget_impact = 1
WHERE transfer_type = 'tracking_withdrawal' AND budget_impact = 0
    AND (SELECT account_type FROM accounts WHERE id = transactions.account_id) IN ('cash', 'credit')
    AND (SELECT account_type FROM accounts WHERE id = transactions.transfer_account_id) = 'tracking'
    AND COALESCE(
        (SELECT a.transfer_category_id FROM accounts a WHERE a.id = transactions.transfer_account_id),
        (SELECT o.category_id FROM transactions o WHERE o.transfer_pair_id = transactions.transfer_pair_id
         AND o.id <> transactions.id AND o.budget_impact = 1)) IS NOT NULL;
UPDATE transactions SET
    category_id = (SELECT c.id FROM categories c WHERE c.ledger_id = transactions.ledger_id
        AND c.is_system_category = 1 AND c.system_key = 'transfer' ORDER BY c.id LIMIT 1),
    budget_impact = 0
WHERE transfer_type IN ('loan_payment', 'loan_draw', 'loan_to_loan', 'tracking_withdrawal',
        'tracking_to_tracking')
    AND budget_impact = 1
    AND (SELECT account_type FROM accounts WHERE id = transactions.account_id) IN ('loan', 'tracking')
    AND EXISTS (SELECT 1 FROM categories c WHERE c.ledger_id = transactions.ledger_id
        AND c.is_system_category = 1 AND c.system_key = 'transfer');)sql",
     month_sums::refresh_with_budget_rows},
}};

static_assert(migration_list.back().version == current_version);

constexpr const char* create_schema_migrations_sql =
    R"sql(CREATE TABLE IF NOT EXISTS schema_migrations (
    version INTEGER PRIMARY KEY,
    applied_at TEXT NOT NULL DEFAULT (datetime('now'))
);)sql";

constexpr std::string_view applied_versions_sql = "SELECT version FROM schema_migrations";
constexpr std::string_view record_version_sql =
    "INSERT INTO schema_migrations (version) VALUES (?1)";

// Every recorded version, known or not (a newer program may have recorded more).
[[nodiscard]] Result<std::vector<int64_t>> applied_versions(Connection& db) {
    QM_TRY_ASSIGN(Statement stmt, db.prepare_cached(applied_versions_sql));
    std::vector<int64_t> versions;
    while (true) {
        QM_TRY_ASSIGN(bool row, stmt.step());
        if (!row) return versions;
        QM_TRY_ASSIGN(int64_t version, stmt.i64(0));
        versions.push_back(version);
    }
}

// The transaction rolls back as it goes out of scope on every early return.
[[nodiscard]] Result<void> apply(Connection& db, const Migration& migration) {
    QM_TRY_ASSIGN(Transaction txn, Transaction::begin(db));
    QM_TRY(db.execute_batch(std::string(migration.sql)));
    if (migration.fill) QM_TRY(migration.fill(db));
    QM_TRY(db.execute(record_version_sql, migration.version));
    return txn.commit();
}

}  // namespace

std::span<const Migration> all() {
    return migration_list;
}

Result<void> run_all(Connection& db) {
    return run_up_to(db, current_version);
}

// Each version is checked by itself rather than against the highest recorded one, so a gap
// left by an interrupted upgrade is filled, and rows of versions this program does not know
// (written by a newer one) are left alone.
Result<void> run_up_to(Connection& db, int version) {
    QM_TRY(db.execute_batch(create_schema_migrations_sql));
    QM_TRY_ASSIGN(std::vector<int64_t> applied, applied_versions(db));
    for (const Migration& migration : migration_list) {
        if (migration.version > version) break;
        if (std::find(applied.begin(), applied.end(), migration.version) != applied.end()) continue;
        QM_TRY(apply(db, migration));
    }
    return {};
}

}  // namespace qm::db::migrations
