#pragma once

#include <filesystem>
#include <optional>

#include "db/sqlite.h"

namespace qm::testing {

// For a backup that an earlier build wrote, kept as a fixture. The data folder is the one the
// environment names (the test service mode's folder). Each reports its failures as test
// failures and then returns none.

// Writes the backup's database into `data` as the program's database and opens it as the
// program does, so that its migrations run.
std::optional<db::Connection> open_the_backups_database(const std::filesystem::path& backup,
                                                        const std::filesystem::path& data);

// Opens a fresh database in `data`, copies the backup into its backups folder and restores it.
std::optional<db::Connection> restore_into_a_fresh_database(const std::filesystem::path& backup,
                                                            const std::filesystem::path& data);

}  // namespace qm::testing
