/*
 * Turns a backup file into an open test database in two ways: one unpacks the database from the
 * archive and opens it in place, the other opens the default database and restores the backup into
 * it. Both open through a call that takes no path, so the default location must already lie in the
 * data folder.
 */
#include "support/earlier_backup.h"

#include <gtest/gtest.h>

#include <fstream>

#include "db/connection.h"
#include "domain/app/backup/backup.h"
#include "domain/app/backup/zip_archive.h"

namespace qm::testing {

namespace fs = std::filesystem;

namespace {

std::optional<db::Connection> open_default() {
    auto opened = db::connection::open_default_connection();
    if (!opened) {
        ADD_FAILURE() << opened.error().message;
        return std::nullopt;
    }
    return std::move(*opened);
}

}  // namespace

std::optional<db::Connection> open_the_backups_database(const fs::path& backup,
                                                        const fs::path& data) {
    auto archive = domain::app::backup::ZipReader::open(backup);
    if (!archive) {
        ADD_FAILURE() << archive.error().text;
        return std::nullopt;
    }
    auto database = archive->read_entry("quillmarsh.sqlite3", 1 << 24);
    if (!database) {
        ADD_FAILURE() << database.error().text;
        return std::nullopt;
    }
    fs::create_directories(data);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the database is opened.
    std::ofstream(data / "quillmarsh.db", std::ios::binary) << *database;
    return open_default();
}

std::optional<db::Connection> restore_into_a_fresh_database(const fs::path& backup,
                                                            const fs::path& data) {
    std::optional<db::Connection> live = open_default();
    if (!live) return std::nullopt;
    const fs::path copy = data / "backups" / backup.filename();
    fs::create_directories(copy.parent_path());
    // Without an overwrite option copy_file throws if the target already exists, so each call
    // needs a folder without this copy.
    fs::copy_file(backup, copy);
    auto restored = domain::app::backup::restore_backup(*live, copy.string());
    if (!restored) {
        ADD_FAILURE() << restored.error().display();
        return std::nullopt;
    }
    return live;
}

}  // namespace qm::testing
