/*
 * Derives the process's environment, folder name, identifier and update address from environment
 * variables. The functions all go through read_env and keep no state, so a variable changed while
 * the program runs takes effect at the next call.
 */
#include "app_env.h"

#include <cstdlib>

#include "types/text.h"

namespace qm::app_env {

// The value is copied at once, since the pointer from getenv may become invalid when the
// environment changes. Text that is not UTF-8 counts as unset.
std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!text::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::string current_environment() {
    // An unset variable compares unequal to "dev", so it falls to production.
    return read_env("QUILLMARSH_ENV") == "dev" ? "dev" : "production";
}

bool is_test_service_mode() {
    return read_env("QUILLMARSH_SERVICE_MODE") == "codex-test";
}

std::string data_dir_name() {
    // Tested before the environment, here and in app_identifier, so that folder and identifier
    // agree on which mode wins.
    if (is_test_service_mode()) return "Quillmarsh Codex Test";
    return current_environment() == "dev" ? "Quillmarsh Dev" : "Quillmarsh";
}

std::string app_identifier() {
    if (is_test_service_mode()) return std::string(bundle_identifier) + ".codex-test";
    if (current_environment() == "dev") return std::string(bundle_identifier) + ".dev";
    return bundle_identifier;
}

std::optional<std::string> test_data_dir_override() {
    if (!is_test_service_mode()) return std::nullopt;
    auto value = read_env("QUILLMARSH_TEST_DATA_DIR");
    if (!value) return std::nullopt;
    std::string trimmed(text::trim(*value));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string update_metadata_endpoint() {
    if (auto value = read_env("QUILLMARSH_UPDATES_ENDPOINT")) {
        std::string_view trimmed = text::trim(*value);
        if (!trimmed.empty()) {
            while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
            // Copied before returning, because the view points into the local value.
            return std::string(trimmed);
        }
    }
    return std::string("https://") + update_host + "/updates/stable.json";
}

}  // namespace qm::app_env
