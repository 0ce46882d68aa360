/*
 * Runs the app commands by name through the dispatcher and compares their replies, mainly as exact
 * JSON text. The fixture points the data folder at a temporary directory through environment
 * variables, then hands the commands a context holding a fresh database, a recording event sink
 * and a queue of picked files. Tests then change the surroundings (a variable, a file sitting
 * where a folder belongs, another picker) and call again. Some call the command function directly
 * to check its typed result.
 */
#include "commands/app/app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "commands/dispatcher.h"
#include "services/native_services.h"
#include "state.h"
#include "support/matchers.h"
#include "support/recording_sink.h"
#include "support/test_db.h"

namespace qm::commands::app {
namespace {

using qm::testing::ScopedEnv;
using qm::testing::TempDir;

class AppCommandsTest : public ::testing::Test {
  protected:
    // A name the dispatcher does not know gives an empty optional; it is recorded as a failure and
    // replaced with a default Reply, so the remaining checks still run.
    Reply call(std::string_view name, const nlohmann::json& args = nlohmann::json::object()) {
        auto reply = invoke(context, name, args);
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or(Reply{});
    }

    // Members are built in this order and depend on it: data_dir reads temp, dir reads data_dir,
    // and context refers to state, sink and picker.
    TempDir temp;
    std::string data_dir = (temp.path() / "data").string();
    ScopedEnv mode{"QUILLMARSH_SERVICE_MODE", "codex-test"};
    ScopedEnv env{"QUILLMARSH_ENV", std::nullopt};
    ScopedEnv dir{"QUILLMARSH_TEST_DATA_DIR", data_dir};
    state::AppState state{qm::testing::fresh_db()};
    qm::testing::RecordingSink sink;
    services::native_services::QueuedFilePicker picker{{"/tmp/first.csv", "/tmp/second.csv"}};
    Context context{.state = state, .events = sink, .picker = &picker};
};

TEST_F(AppCommandsTest, StoragePathsCreateTheFoldersAndRepeatUnchanged) {
    const Reply expected{
        true, fmt::format(
                  R"({{"environment":"production","data_dir":"{0}","db_path":"{0}/quillmarsh.db",)"
                  R"("backup_dir":"{0}/backups","export_dir":"{0}/exports"}})",
                  data_dir)};
    EXPECT_EQ(call("app_get_storage_paths"), expected);
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data" / "backups"));
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data" / "exports"));
    // Null arguments must work like an empty object, and folders that already exist must not
    // change the reply.
    EXPECT_EQ(call("app_get_storage_paths", nullptr), expected);
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(AppCommandsTest, InfoReportsVersionEnvironmentAndIdentifierAndCreatesTheFolders) {
    EXPECT_EQ(call("app_get_info"),
              (Reply{true, fmt::format(R"({{"version":"0.3.3","environment":"production",)"
                                       R"("identifier":"org.quillmarsh.app.codex-test",)"
                                       R"("data_dir":"{0}","db_path":"{0}/quillmarsh.db"}})",
                                       data_dir)}));
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data" / "exports"));

    ScopedEnv dev("QUILLMARSH_ENV", "dev");
    ScopedEnv normal("QUILLMARSH_SERVICE_MODE", std::nullopt);
    // Without the service mode the data folder comes from HOME, although QUILLMARSH_TEST_DATA_DIR
    // is still set. HOME points into temp so that the folders are not created in the real home
    // directory.
    ScopedEnv home("HOME", temp.path().string());
    QM_ASSERT_OK_AND_ASSIGN(auto info, app_get_info(context));
    EXPECT_EQ(info.version, "0.3.3");
    EXPECT_EQ(info.environment, "dev");
    EXPECT_EQ(info.identifier, "org.quillmarsh.app.dev");
    EXPECT_EQ(info.data_dir, temp.path().string() + "/Library/Application Support/Quillmarsh Dev");
}

TEST_F(AppCommandsTest, DataFolderWithTrailingSlashIsJoinedWithoutDoubling) {
    ScopedEnv slash("QUILLMARSH_TEST_DATA_DIR", data_dir + "/");
    QM_ASSERT_OK_AND_ASSIGN(auto paths, app_get_storage_paths(context));
    // The folder is reported as it was given, slash included, while the paths built from it get a
    // single separator.
    EXPECT_EQ(paths.data_dir, data_dir + "/");
    EXPECT_EQ(paths.db_path, data_dir + "/quillmarsh.db");
    EXPECT_EQ(paths.export_dir, data_dir + "/exports");
}

TEST_F(AppCommandsTest, FolderThatIsAFileFailsBothCommandsAndStopsThere) {
    std::filesystem::create_directories(temp.path() / "data");
    // A plain file blocks the backups folder. That folder is created first, so its failure must
    // leave no exports folder behind.
    std::ofstream(temp.path() / "data" / "backups") << "x";
    const Reply expected{
        false,
        R"({"code":"storage_error","message":"Failed to create backup dir: Not a directory"})"};
    EXPECT_EQ(call("app_get_storage_paths"), expected);
    EXPECT_EQ(call("app_get_info"), expected);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "data" / "exports"));

    std::filesystem::remove(temp.path() / "data" / "backups");
    std::ofstream(temp.path() / "data" / "exports") << "x";
    EXPECT_EQ(call("app_get_info"),
              (Reply{false, R"({"code":"storage_error",)"
                            R"("message":"Failed to create export dir: Not a directory"})"}));
    // The failure on exports does not undo the backups folder made just before it.
    EXPECT_TRUE(std::filesystem::is_directory(temp.path() / "data" / "backups"));
}

TEST_F(AppCommandsTest, NextPickedFileAnswersTheQueueThenNull) {
    EXPECT_EQ(call("app_next_picked_file"), (Reply{true, R"("/tmp/first.csv")"}));
    EXPECT_EQ(call("app_next_picked_file", nullptr), (Reply{true, R"("/tmp/second.csv")"}));
    // An exhausted queue is a successful null, not an error.
    EXPECT_EQ(call("app_next_picked_file"), (Reply{true, "null"}));

    services::native_services::NativeDialogFilePicker native;
    context.picker = &native;
    EXPECT_EQ(call("app_next_picked_file"), (Reply{true, "null"}));
}

TEST_F(AppCommandsTest, UpdateCheckAlwaysRepliesWithAStatus) {
    EXPECT_EQ(call("app_check_for_updates"),
              (Reply{true, R"({"status":"up_to_date","current_version":"0.3.3",)"
                           R"("latest_version":"0.3.3","released_at":null,"severity":null,)"
                           R"("title":null,"summary":null,"changelog_url":null,)"
                           R"("download_url":null,"message":null})"}));

    ScopedEnv normal("QUILLMARSH_SERVICE_MODE", std::nullopt);
    // An endpoint that cannot work is reported inside the payload: the reply itself stays ok, with
    // status "error" and the cause in message.
    ScopedEnv endpoint("QUILLMARSH_UPDATES_ENDPOINT", "///");
    Reply reply = call("app_check_for_updates");
    EXPECT_TRUE(reply.ok);
    auto status = nlohmann::json::parse(reply.json);
    EXPECT_EQ(status["status"], "error");
    EXPECT_THAT(status["message"].get<std::string>(),
                ::testing::StartsWith("Failed to check for updates: "));
}

}  // namespace
}  // namespace qm::commands::app
