/*
 * Checks how the environment name, data folder, identifier and test folder override follow from
 * three environment variables. The tests set these through ScopedEnv objects, with nullopt for an
 * unset variable, and then call the functions directly.
 */
#include "app_env.h"

#include <gtest/gtest.h>

#include "support/test_db.h"

namespace qm::app_env {
namespace {

using qm::testing::ScopedEnv;

TEST(AppEnv, EnvironmentAndModeTable) {
    struct Case {
        std::optional<std::string> env;
        std::optional<std::string> mode;
        const char* environment;
        const char* folder;
        const char* identifier;
    };
    // The mode "codex-test" decides folder and identifier even when the environment is "dev",
    // while the environment name still follows its own variable. Matching is exact: another case,
    // a trailing space or a longer word counts as unset and gives the production values.
    const Case cases[] = {
        {"dev", "codex-test", "dev", "Quillmarsh Codex Test", "org.quillmarsh.app.codex-test"},
        {std::nullopt, "codex-test", "production", "Quillmarsh Codex Test",
         "org.quillmarsh.app.codex-test"},
        {"dev", std::nullopt, "dev", "Quillmarsh Dev", "org.quillmarsh.app.dev"},
        {std::nullopt, std::nullopt, "production", "Quillmarsh", "org.quillmarsh.app"},
        {"Dev", std::nullopt, "production", "Quillmarsh", "org.quillmarsh.app"},
        {"dev ", std::nullopt, "production", "Quillmarsh", "org.quillmarsh.app"},
        {"development", std::nullopt, "production", "Quillmarsh", "org.quillmarsh.app"},
        {std::nullopt, "CODEX-TEST", "production", "Quillmarsh", "org.quillmarsh.app"},
        {std::nullopt, "codex-test ", "production", "Quillmarsh", "org.quillmarsh.app"},
        {"\xff", std::nullopt, "production", "Quillmarsh", "org.quillmarsh.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env.value_or("<unset>") + " / " + c.mode.value_or("<unset>"));
        ScopedEnv env("QUILLMARSH_ENV", c.env);
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", c.mode);
        EXPECT_EQ(current_environment(), c.environment);
        EXPECT_EQ(data_dir_name(), c.folder);
        EXPECT_EQ(app_identifier(), c.identifier);
    }
}

TEST(AppEnv, TestDataDirOverrideOnlyInTestModeAndTrimmed) {
    ScopedEnv dir("QUILLMARSH_TEST_DATA_DIR", "  /tmp/qm data \t");
    {
        // The block ends this setting before the mode is set again below.
        ScopedEnv mode("QUILLMARSH_SERVICE_MODE", std::nullopt);
        EXPECT_EQ(test_data_dir_override(), std::nullopt);
    }
    ScopedEnv mode("QUILLMARSH_SERVICE_MODE", "codex-test");
    EXPECT_EQ(test_data_dir_override(), "/tmp/qm data");
    // Sets the same variable a second time while dir is still alive; blank is destroyed first
    // because locals go in reverse order. A value of spaces alone trims to nothing and counts as
    // no override.
    ScopedEnv blank("QUILLMARSH_TEST_DATA_DIR", "   ");
    EXPECT_EQ(test_data_dir_override(), std::nullopt);
}

}  // namespace
}  // namespace qm::app_env
