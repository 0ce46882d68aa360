/*
 * Takes a snapshot of a seeded ledger into the default folder and reads it back through the
 * general backup listing, which shows that import snapshots are ordinary backups found in the same
 * place. The environment variables must be set first, since the folder is derived from them.
 */
#include "domain/imports/snapshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "domain/app/backup/backup.h"
#include "support/matchers.h"
#include "support/seed.h"
#include "support/test_db.h"

namespace qm::domain::imports {
namespace {

namespace fs = std::filesystem;
using qm::testing::IsError;
using qm::testing::IsOk;

TEST(ImportSnapshot, IsABackupLabelledWithTheLedgerInTheListedFolder) {
    qm::testing::TempDir temp;
    qm::testing::ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
    qm::testing::ScopedEnv dir("QUILLMARSH_TEST_DATA_DIR", (temp.path() / "data").string());
    db::Connection db = qm::testing::fresh_db();
    qm::testing::seed_ledger(db, "l1", "Household");

    auto folder = default_snapshot_dir();
    ASSERT_TRUE(folder.has_value());
    EXPECT_EQ(*folder, temp.path() / "data" / "backups");
    EXPECT_THAT(snapshot_before_import(db, "missing", *folder),
                IsError(ErrorKind::NotFound, "Ledger not found: missing"));
    // An unknown ledger must leave no file behind. is_empty throws on a missing path, so the
    // folder has to exist by now.
    EXPECT_TRUE(fs::is_empty(*folder));
    ASSERT_THAT(snapshot_before_import(db, "l1", *folder), IsOk());

    auto listed = domain::app::backup::list_backups();
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].ledger_name, "Household");
}

}  // namespace
}  // namespace qm::domain::imports
