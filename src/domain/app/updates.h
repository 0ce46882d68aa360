#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "types/app_dto.h"

namespace qm::domain::app::updates {

// The running version; the same text as the information command and the application context.
inline constexpr const char* current_version = QM_VERSION;

struct Version {
    uint64_t major = 0;
    uint64_t minor = 0;
    uint64_t patch = 0;

    friend auto operator<=>(const Version&, const Version&) = default;
};

// Exactly three dot-separated fields of ASCII digits, each fitting in 64 bits (leading zeros
// allowed). Anything else, suffixes and surrounding white space included, gives
// "Invalid SemVer version: {text}" with the untrimmed text.
[[nodiscard]] std::expected<Version, std::string> parse_strict_semver(std::string_view text);

// The link in normalised form (URL Standard serialisation) when, once trimmed, it is an absolute
// https URL on the trusted update host (app_env::update_host) without a port other than 443 and
// without credentials; none otherwise. Hosts that are not plain ASCII are refused.
std::optional<std::string> trusted_link(const std::optional<std::string>& link);

// Status "error" with the two texts and every other field null.
types::dto::AppUpdateStatusDto error_status(std::string current, std::string message);

// Fetches the metadata document from app_env::update_metadata_endpoint() and compares its
// version with current_version. Never fails: every problem is a status "error" whose message
// says where the check stopped. Blocks for up to 8 seconds waiting for the reply and up to 8
// seconds more reading the body.
// Redirects are followed (up to 10) to https only when the endpoint is https; an http
// endpoint may also be redirected to http.
types::dto::AppUpdateStatusDto check_for_updates();

struct CheckOptions {
    // Certificates trusted instead of the system's (tests with a local https server).
    std::optional<std::string> ca_file;
};
types::dto::AppUpdateStatusDto check_for_updates(const CheckOptions& options);

}  // namespace qm::domain::app::updates
