/*
 * Checks how a sample ledger is created around a seeder passed in by the caller. The input is
 * validated first, then the ledger and its system categories are written, then the seeder runs on
 * the same connection. If the seeder fails, its error is returned and nothing of the ledger
 * remains. The fake seeder records the ledger id, which tells the tests whether it was reached.
 */
#include "domain/ledgers/ledgers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "db/repositories/categories.h"
#include "db/repositories/ledgers.h"
#include "domain/categories/categories.h"
#include "support/matchers.h"
#include "support/test_db.h"

namespace qm::domain::ledgers {
namespace {

using qm::testing::IsError;
using qm::testing::query_int;
using types::dto::CreateLedgerInput;
using types::dto::LedgerDto;

class SampleLedger : public qm::testing::DbTest {
  protected:
    // Writes one group as a step of its own, then answers `outcome`.
    domain::ledgers::sample_data::Seeder seeder(Result<void> outcome) {
        // `outcome` is captured by copy because the seeder runs after this function has returned.
        return [this, outcome](db::Connection& conn, std::string_view ledger_id) -> Result<void> {
            seeded_ledger = std::string(ledger_id);
            // Fails unless the system categories already exist, so it also checks that they are
            // written before seeding starts.
            QM_TRY(db::repositories::categories::find_system_category(
                conn, ledger_id, db::repositories::categories::SystemCategoryKey::Inflow));
            QM_TRY(categories::create_category_group(conn, ledger_id, "Seeded"));
            return outcome;
        };
    }

    CreateLedgerInput input{.name = "Demo",
                            .description = std::nullopt,
                            .currency = "gbp",
                            .date_format = std::nullopt,
                            .number_format = std::nullopt};
    std::string seeded_ledger;
};

TEST_F(SampleLedger, ASeededLedgerIsReadBackAsADemo) {
    QM_ASSERT_OK_AND_ASSIGN(LedgerDto ledger, create_sample_ledger(db, input, seeder({})));

    EXPECT_EQ(ledger.id, seeded_ledger);
    EXPECT_TRUE(ledger.demo);
    EXPECT_EQ(ledger.setup_status, "ready");
    EXPECT_EQ(ledger.currency, "GBP");
    EXPECT_EQ(ledger.currency_name, "British Pound");
    EXPECT_EQ(*db::repositories::ledgers::get(db, ledger.id), ledger);
    // The system group and what the seeder wrote, no starter template.
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups"), 2);
}

TEST_F(SampleLedger, AFailedSeedingLeavesNoLedgerAndReportsTheSeedingError) {
    EXPECT_THAT(create_sample_ledger(db, input, seeder(fail(ErrorKind::Validation, "seed broke"))),
                IsError(ErrorKind::Validation, "seed broke"));

    // The recorded id proves that the seeder ran and wrote its group, so the zero counts below
    // come from a rollback and not from an early exit.
    EXPECT_FALSE(seeded_ledger.empty());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM ledgers"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM category_groups"), 0);
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM categories"), 0);
}

TEST_F(SampleLedger, AnInvalidInputNeverReachesTheSeeder) {
    input.currency = "xyz";

    // The message shows "XYZ" for the input "xyz": the code is put in upper case before it is
    // looked up.
    EXPECT_THAT(create_sample_ledger(db, input, seeder({})),
                IsError(ErrorKind::Validation, "Invalid currency: XYZ"));
    EXPECT_TRUE(seeded_ledger.empty());
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM ledgers"), 0);
}

}  // namespace
}  // namespace qm::domain::ledgers
