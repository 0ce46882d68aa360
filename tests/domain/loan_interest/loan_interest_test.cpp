/*
 * Checks how stored loan interest settings are updated: what an update may change, how the payee
 * is normalised, and that a refused update leaves the row alone. The fixture inserts one settings
 * row with fixed timestamps; each test calls update_settings and then reads the table directly, so
 * the returned outcome and the stored row are checked independently.
 */
#include "domain/loan_interest/loan_interest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::loan_interest {
namespace {

using qm::testing::IsError;
using qm::testing::query_text;
using types::dto::LoanInterestSettingsDto;
using types::dto::UpdateLoanInterestSettingsInput;

// Seeds the ledger, then the account, then the settings, since each refers to the earlier ones by
// id. Both timestamps are old fixed values, which lets a test tell whether a write took place.
class LoanInterestSettings : public qm::testing::DbTest {
  protected:
    void SetUp() override {
        qm::testing::seed_ledger(db, "L");
        qm::testing::seed_account(db, "L", "loan", "Car loan", "loan");
        ASSERT_TRUE(db.execute_batch(
            "INSERT INTO loan_interest_settings (account_id, ledger_id, accrual_start_date, "
            "payee, enabled, created_at, updated_at) VALUES ('loan', 'L', '2024-03-01', 'Bank', "
            "1, '2024-01-01T00:00:00.000Z', '2024-01-01T00:00:00.000Z');"));
    }

    // Joins the updatable columns and updated_at into one string. There is no WHERE clause, so it
    // relies on the fixture's single settings row.
    std::string stored() {
        return query_text(db,
                          "SELECT accrual_start_date || '|' || payee || '|' || enabled || "
                          "'|' || updated_at FROM loan_interest_settings");
    }
};

// Repeating the stored start date is accepted; a different one is refused in the next test. The
// payee loses its surrounding spaces before it is stored.
TEST_F(LoanInterestSettings, GivenChangesAreStoredAndTheRestStays) {
    QM_ASSERT_OK_AND_ASSIGN(
        LoanInterestSettingsDto settings,
        update_settings(
            db, "loan",
            UpdateLoanInterestSettingsInput{
                .accrual_start_date = "2024-03-01", .payee = "  Lender  ", .enabled = false}));

    EXPECT_EQ(settings.payee, "Lender");
    EXPECT_FALSE(settings.enabled);
    EXPECT_EQ(settings.accrual_start_date, "2024-03-01");
    EXPECT_EQ(settings.created_at, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(stored(), "2024-03-01|Lender|0|" + settings.updated_at);
    EXPECT_NE(settings.updated_at, "2024-01-01T00:00:00.000Z");
}

// Comparing updated_at as well catches a write that puts back the same values. The blank payee row
// also asks for enabled = false, so a partial update would show as 0. 2024-03-02 is reported for
// not being a first day, although it also differs from the stored date.
TEST_F(LoanInterestSettings, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        UpdateLoanInterestSettingsInput input;
        ErrorKind kind;
        std::string message;
    };
    const Case cases[] = {
        {"not a date",
         {.accrual_start_date = "2024-3-1"},
         ErrorKind::Validation,
         "Invalid date: 2024-3-1"},
        {"no such day",
         {.accrual_start_date = "2024-02-30"},
         ErrorKind::Validation,
         "Invalid date: 2024-02-30"},
        {"not the first",
         {.accrual_start_date = "2024-03-02"},
         ErrorKind::Validation,
         "Accrual start date must be the first day of a month"},
        {"another month",
         {.accrual_start_date = "2024-04-01"},
         ErrorKind::Validation,
         "Accrual start date cannot be changed after setup"},
        {"blank payee",
         {.payee = " \t", .enabled = false},
         ErrorKind::Validation,
         "Interest payee is required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(update_settings(db, "loan", c.input), IsError(c.kind, c.message));
        EXPECT_EQ(stored(), "2024-03-01|Bank|1|2024-01-01T00:00:00.000Z");
    }
    EXPECT_THAT(update_settings(db, "nope", {.enabled = false}),
                IsError(ErrorKind::NotFound, "Loan interest settings not found: nope"));
}

}  // namespace
}  // namespace qm::domain::loan_interest
