/*
 * Fetches a JSON metadata document from the update endpoint and reports whether it names a version
 * newer than the running one. check_for_updates sets up one libcurl transfer whose callbacks share
 * a Transfer on its stack: they tell the final reply from redirects, collect a bounded body and
 * time each phase. evaluate then validates the document and compares the versions. Links pass
 * through trusted_link, which parses them with the small URL parser here and rebuilds them from
 * the parsed parts. Failures found on the way come back as a status of "error" with a message.
 */
#include "domain/app/updates.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "app_env.h"
#include "callback_barrier.h"
#include "json/reader.h"
#include "types/text.h"

namespace qm::domain::app::updates {
namespace {

using types::dto::AppUpdateMetadataDto;
using types::dto::AppUpdateStatusDto;
using Clock = std::chrono::steady_clock;

// Covers everything up to the final reply's headers, redirects included. The texts in
// check_progress spell out the 8 seconds, and libcurl's backstop of 17000 ms must stay above the
// sum of both phases (16 s), so a change here has to be carried there.
constexpr auto reply_timeout = std::chrono::seconds(8);
constexpr auto body_timeout = std::chrono::seconds(8);
// A metadata document is a few hundred bytes; a larger body is refused rather than held in
// memory.
constexpr size_t max_body_bytes = 1024 * 1024;

// The URL Standard's parsing, as far as an https link on the trusted host needs it.

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

// Both dot tests also take "%2e" and "%2E" for a dot, as browsers do. Otherwise "/a/%2e%2e/b"
// would be kept as written here, while a browser would go to "/b".
bool is_single_dot(std::string_view segment) {
    return segment == "." || iequals(segment, "%2e");
}

bool is_double_dot(std::string_view segment) {
    return segment == ".." || iequals(segment, ".%2e") || iequals(segment, "%2e.") ||
           iequals(segment, "%2e%2e");
}

// Appends `c`, percent-encoded when it is a C0 control, above U+007E or one of `extra`.
void append_encoded(std::string& out, char c, std::string_view extra) {
    // Where char is signed, the UTF-8 byte 0xC3 would compare as -61. As unsigned it is above 0x7E
    // and gives "%C3".
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7E || extra.find(c) != std::string_view::npos) {
        out += fmt::format("%{:02X}", byte);
    } else {
        out += c;
    }
}

// None of the three sets holds '%', so an escape already in the link, such as "%20", passes
// unchanged instead of becoming "%2520".
constexpr std::string_view path_encode_set = " \"#<>?^`{}";
constexpr std::string_view query_encode_set = " \"#<>'";
constexpr std::string_view fragment_encode_set = " \"<>`";

// Returns -1 for anything but a hex digit, which percent_decode uses to recognise a broken escape.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decodes once, from left to right: "%41" becomes "A" (4 * 16 + 1 = 65) and "%2541" becomes "%41".
// An incomplete or invalid escape such as "%4" or "%zz" stays as written.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The parts of a parsed link: the host decoded and in lower case, the path as encoded segments
// without their slashes, the query and fragment without their marks. The optionals keep an empty
// query ("?") apart from an absent one, and port is set only when it differs from 443.
struct HttpsUrl {
    std::string username;
    std::string password;
    std::string host;
    std::optional<uint32_t> port;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Leaves out the user name and password, so a caller has to refuse them first, as trusted_link
    // does. Parsing yields at least one path segment, possibly empty, so a bare host is written
    // with a closing slash.
    std::string serialise() const {
        std::string out = "https://" + host;
        if (port) out += fmt::format(":{}", *port);
        for (const auto& segment : path) out += "/" + segment;
        if (query) out += "?" + *query;
        if (fragment) out += "#" + *fragment;
        return out;
    }
};

// Parses `input` as an absolute URL whose scheme is https; none when it is not one. A host in
// brackets (IPv6) or with bytes outside ASCII is also none: neither can be the trusted host.
std::optional<HttpsUrl> parse_https_url(std::string_view input) {
    // The cast matters where char is signed: bytes above 0x7F would be negative there and be
    // stripped like spaces.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) {
        input.remove_prefix(1);
    }
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) {
        input.remove_suffix(1);
    }
    // Tabs and line breaks vanish wherever they stand, as in a browser, so a scheme broken over
    // two lines still reads as "https".
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') text += c;
    }

    if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
    // The first character is known to be a letter, so the scan starts at the second. It stops at
    // the first character that a scheme cannot hold, which must be the colon; a relative link such
    // as "notes/a" is refused there.
    size_t colon = 1;
    while (colon < text.size() &&
           (is_ascii_alpha(text[colon]) || is_ascii_digit(text[colon]) || text[colon] == '+' ||
            text[colon] == '-' || text[colon] == '.')) {
        ++colon;
    }
    if (colon >= text.size() || text[colon] != ':') return std::nullopt;
    if (!iequals(std::string_view(text).substr(0, colon), "https")) return std::nullopt;

    // Browsers accept any number of slashes or backslashes after "https:", even none, so all of
    // them are skipped before the host.
    std::string_view rest = std::string_view(text).substr(colon + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    // A backslash ends the authority just as a slash does. In "//a\@b/" the host is therefore a,
    // as in a browser; if only '/' counted, b would be taken for the host.
    size_t authority_end = rest.find_first_of("/\\?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view remainder =
        authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);

    HttpsUrl url;
    std::string_view host_port = authority;
    // The last '@' separates the user part from the host: "u@v@host" gives the user "u@v". The
    // first ':' within the user part starts the password.
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        host_port = authority.substr(at + 1);
        size_t split = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, split));
        if (split != std::string_view::npos) url.password = std::string(userinfo.substr(split + 1));
    }
    if (host_port.empty() || host_port.front() == '[') return std::nullopt;
    size_t port_colon = host_port.find(':');
    std::string_view host = host_port.substr(0, port_colon);
    if (host.empty()) return std::nullopt;
    // The range is checked after each digit, so the number cannot overflow however long the text
    // is. An empty port ("host:") and 443 both leave url.port unset, while 8443 is stored.
    if (port_colon != std::string_view::npos) {
        std::string_view port_text = host_port.substr(port_colon + 1);
        uint32_t port = 0;
        for (char c : port_text) {
            if (!is_ascii_digit(c)) return std::nullopt;
            port = port * 10 + static_cast<uint32_t>(c - '0');
            if (port > 65535) return std::nullopt;
        }
        if (!port_text.empty() && port != 443) url.port = port;
    }
    // Decodes before checking, so that the comparison sees the host a browser would contact: "%65"
    // counts as "e", and an escaped byte such as "%C3" is refused like a plain one.
    for (char c : percent_decode(host)) {
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
        url.host += ascii_lower(c);
    }

    // The first slash only separates the host from the path; kept, it would produce an empty first
    // segment.
    size_t i = 0;
    if (i < remainder.size() && (remainder[i] == '/' || remainder[i] == '\\')) ++i;
    std::string segment;
    // Each pass extends the current segment or closes it at a slash, '?', '#' or the end, and the
    // last three also end the loop. i then still points at the '?' or '#', where the parts below
    // take over. For "/a/b/../c" the path grows to a, b, shrinks to a, and ends as a, c.
    for (;; ++i) {
        bool at_end = i >= remainder.size();
        char c = at_end ? '\0' : remainder[i];
        if (!at_end && c != '/' && c != '\\' && c != '?' && c != '#') {
            append_encoded(segment, c, path_encode_set);
            continue;
        }
        bool slash = c == '/' || c == '\\';
        // A ".." at the root has nothing to remove and is dropped. A dot segment that ends the
        // path leaves an empty segment behind to keep the closing slash: "/a/b/.." becomes "/a/".
        if (is_double_dot(segment)) {
            if (!url.path.empty()) url.path.pop_back();
            if (!slash) url.path.emplace_back();
        } else if (is_single_dot(segment)) {
            if (!slash) url.path.emplace_back();
        } else {
            url.path.push_back(segment);
        }
        segment.clear();
        if (!slash) break;
    }
    if (i < remainder.size() && remainder[i] == '?') {
        url.query.emplace();
        // Only '#' ends the query; a further '?' is part of it.
        for (++i; i < remainder.size() && remainder[i] != '#'; ++i) {
            append_encoded(*url.query, remainder[i], query_encode_set);
        }
    }
    if (i < remainder.size() && remainder[i] == '#') {
        url.fragment.emplace();
        for (++i; i < remainder.size(); ++i) {
            append_encoded(*url.fragment, remainder[i], fragment_encode_set);
        }
    }
    return url;
}

// What the callbacks of one transfer share with check_for_updates. block_is_redirect belongs to
// the header block being read, while status and headers_done are set by the final block.
// abort_reason is filled when a callback stops the transfer for a reason of its own.
struct Transfer {
    CURL* easy = nullptr;
    Clock::time_point started = Clock::now();
    // The final reply's headers are complete; from then on the body has its own time-out.
    bool headers_done = false;
    Clock::time_point headers_done_at;
    bool block_is_redirect = false;
    long status = 0;
    std::string body;
    std::optional<std::string> abort_reason;
};

// libcurl passes one header line per call, and redirects or informational replies bring several
// blocks in turn. The status line resets the state, and the blank line decides whether the block
// was the final one. A 302 with a Location header is not, while a 302 without one is, because
// libcurl has nothing to follow.
size_t read_header(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    std::string_view line(data, length);
    if (line.starts_with("HTTP/")) {
        transfer.headers_done = false;
        transfer.block_is_redirect = false;
        transfer.body.clear();
    } else if (line.size() >= 9 && iequals(line.substr(0, 9), "location:")) {
        transfer.block_is_redirect = true;
    } else if (line == "\r\n" || line == "\n") {
        long code = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &code);
        // An informational reply, or a redirect that libcurl follows, is not the final one.
        bool followed = code >= 300 && code < 400 && transfer.block_is_redirect;
        if (code >= 200 && !followed) {
            transfer.status = code;
            transfer.headers_done = true;
            transfer.headers_done_at = Clock::now();
        }
    }
    // Any other count would make libcurl abort the transfer.
    return length;
}

// Taking 0 of the bytes offered makes libcurl stop with a write error. For a 4xx or 5xx reply that
// is intended: check_for_updates looks at the status before libcurl's result.
size_t read_body(char* data, size_t size, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const size_t length = size * count;
    // The status alone decides an error reply; its body is not needed.
    if (transfer.status >= 400 && transfer.status <= 599) return 0;
    // Tested before the append, so the body never grows past the limit: exactly 1048576 bytes
    // pass, and one more ends the transfer.
    if (transfer.body.size() + length > max_body_bytes) {
        transfer.abort_reason = fmt::format("the body is larger than {} bytes", max_body_bytes);
        return 0;
    }
    transfer.body.append(data, length);
    return length;
}

// libcurl calls this while no data arrives too, so a silent server is caught as well. The phases
// are timed separately: headers that came after 7 seconds still leave the body its full 8.
int check_progress(void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (!transfer.headers_done && now - transfer.started > reply_timeout) {
        transfer.abort_reason = "no reply within 8 seconds";
        return 1;
    }
    if (transfer.headers_done && now - transfer.headers_done_at > body_timeout) {
        transfer.abort_reason = "the body was not read within 8 seconds";
        return 1;
    }
    return 0;
}

// libcurl's callbacks: a failure inside one ends the transfer (0 bytes taken, or a non-zero
// progress answer), never an exception through libcurl.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    return callback_barrier("update check header", size_t{0},
                            [&] { return read_header(data, size, count, user); });
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    return callback_barrier("update check body", size_t{0},
                            [&] { return read_body(data, size, count, user); });
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return callback_barrier("update check progress", 1, [&] { return check_progress(user); });
}

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Has to run before any other libcurl call. Global initialisation is not thread-safe in every
// libcurl build, so call_once makes concurrent checks wait for a single run.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Meant for 400 to 599, the range its caller tests: 404 gives "HTTP status client error (404)".
std::string status_description(long status) {
    return fmt::format("HTTP status {} error ({})", status < 500 ? "client" : "server", status);
}

// The checks go from form to meaning, and the first that fails decides the message: JSON syntax,
// object, record, required texts, severity, versions.
AppUpdateStatusDto evaluate(std::string_view body) {
    auto parsed = json::parse_strict(body);
    if (!parsed) return error_status(current_version, "Invalid update metadata: " + parsed.error());
    if (!parsed->is_object()) {
        return error_status(current_version,
                            "Invalid update metadata: " +
                                json::invalid_type(*parsed, "struct AppUpdateMetadataDto"));
    }
    auto read = json::read_record<AppUpdateMetadataDto>(*parsed);
    if (!read) return error_status(current_version, "Invalid update metadata: " + read.error());
    const AppUpdateMetadataDto& metadata = *read;

    // The pointers refer into the record held by read, which outlives the loop. The order decides
    // which key is named when several are empty; a text of blanks alone counts as missing.
    const std::pair<std::string_view, const std::string*> required[] = {
        {"latest_version", &metadata.latest_version},
        {"released_at", &metadata.released_at},
        {"severity", &metadata.severity},
        {"title", &metadata.title},
        {"summary", &metadata.summary},
    };
    for (const auto& [key, value] : required) {
        if (text::trim(*value).empty()) {
            return error_status(current_version, fmt::format("Update metadata is missing {}", key));
        }
    }
    if (metadata.severity != "recommended" && metadata.severity != "optional") {
        return error_status(current_version, "Update metadata has invalid severity");
    }
    // Parsed as it stands: the check above trims only for its own test, so " 1.2.3" gets that far
    // and is refused here because of the space.
    auto latest = parse_strict_semver(metadata.latest_version);
    if (!latest) return error_status(current_version, latest.error());
    auto current = parse_strict_semver(current_version);
    if (!current) return error_status(current_version, current.error());

    AppUpdateStatusDto status;
    status.current_version = current_version;
    status.latest_version = metadata.latest_version;
    if (*latest > *current) {
        status.status = "update_available";
        status.released_at = metadata.released_at;
        status.severity = metadata.severity;
        status.title = metadata.title;
        status.summary = metadata.summary;
        // A refused link comes back empty without failing the check, so the update is still
        // reported, only without that link.
        status.changelog_url = trusted_link(metadata.changelog_url);
        status.download_url = trusted_link(metadata.download_url);
    } else {
        status.status = "up_to_date";
    }
    return status;
}

}  // namespace

std::expected<Version, std::string> parse_strict_semver(std::string_view text) {
    auto refuse = [&] { return std::unexpected(fmt::format("Invalid SemVer version: {}", text)); };
    uint64_t parts[3] = {0, 0, 0};
    size_t index = 0;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('.', start);
        std::string_view field =
            text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        // Checking index before anything is stored keeps a fourth field from being written past
        // the end of parts.
        if (index >= 3 || field.empty()) return refuse();
        uint64_t value = 0;
        for (char c : field) {
            if (!is_ascii_digit(c)) return refuse();
            auto digit = static_cast<uint64_t>(c - '0');
            // Tests for overflow before it can happen. For the digit 5 the largest allowed value
            // is 1844674407370955161, so 18446744073709551615 is accepted; the same number ending
            // in 6 is refused.
            if (value > (UINT64_MAX - digit) / 10) return refuse();
            value = value * 10 + digit;
        }
        parts[index++] = value;
        if (end == std::string_view::npos) break;
        // After a trailing dot start equals the text's length, and the next pass finds an empty
        // field: "1.2." is refused that way.
        start = end + 1;
    }
    if (index != 3) return refuse();
    return Version{parts[0], parts[1], parts[2]};
}

// Lets a link through only when it is https on exactly app_env::update_host, with the default port
// and no user name or password; a subdomain does not match. The parser lowers the host, so
// update_host must be in lower case too. The result is rebuilt from the parsed parts, so the
// caller gets what was checked and not the original text.
std::optional<std::string> trusted_link(const std::optional<std::string>& link) {
    if (!link) return std::nullopt;
    std::string_view trimmed = text::trim(*link);
    if (trimmed.empty()) return std::nullopt;
    auto url = parse_https_url(trimmed);
    if (!url || url->host != app_env::update_host || url->port) return std::nullopt;
    if (!url->username.empty() || !url->password.empty()) return std::nullopt;
    return url->serialise();
}

AppUpdateStatusDto error_status(std::string current, std::string message) {
    AppUpdateStatusDto status;
    status.status = "error";
    status.current_version = std::move(current);
    status.message = std::move(message);
    return status;
}

AppUpdateStatusDto check_for_updates() {
    return check_for_updates(CheckOptions{});
}

AppUpdateStatusDto check_for_updates(const CheckOptions& options) {
    const std::string endpoint = app_env::update_metadata_endpoint();
    ensure_curl_initialised();

    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
    if (!easy || !url) {
        return error_status(current_version,
                            "Failed to create update client: libcurl could not allocate a handle");
    }
    // Without this check libcurl would guess "http://" for an address without a scheme.
    if (CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, endpoint.c_str(), 0);
        parsed != CURLUE_OK) {
        return error_status(current_version, fmt::format("Failed to check for updates: {}",
                                                         curl_url_strerror(parsed)));
    }

    // What the person reads must never have crossed an unencrypted hop: an https endpoint
    // follows redirects to https only. An http endpoint (an override, for a local mirror or a
    // test) may also redirect within its own scheme.
    char* scheme = nullptr;
    // libcurl's URL parser stores the scheme in lower case, so an exact comparison is enough. It
    // must come before curl_free, which releases the string. If the scheme cannot be read, the
    // endpoint counts as not secure.
    bool secure = curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
                  scheme != nullptr && std::string_view(scheme) == "https";
    curl_free(scheme);
    const char* redirect_protocols = secure ? "https" : "http,https";

    // libcurl keeps plain pointers to transfer, error_buffer and the URL handle, so all three must
    // live until curl_easy_perform returns.
    Transfer transfer;
    transfer.easy = easy.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    CURL* h = easy.get();
    // The chain stops at the first refused option. curl_easy_setopt is variadic, so numbers need
    // the L suffix to arrive as long. NOSIGNAL keeps libcurl from using signals for time-outs,
    // which matters with several threads, and NOPROGRESS set to 0 is what turns on_progress on:
    // without it neither phase would be timed.
    bool configured =
        curl_easy_setopt(h, CURLOPT_CURLU, url.get()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 8000L) == CURLE_OK &&
        // A backstop; the two phases are timed by on_progress.
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 17000L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
    // Replaces libcurl's default CA bundle for this transfer only.
    if (configured && options.ca_file) {
        configured = curl_easy_setopt(h, CURLOPT_CAINFO, options.ca_file->c_str()) == CURLE_OK;
    }
    if (!configured) {
        return error_status(current_version,
                            "Failed to create update client: libcurl refused an option");
    }

    CURLcode performed = curl_easy_perform(h);
    // Comes before the test of performed, because read_body stops an error reply on purpose: a 503
    // with a body would otherwise be reported as a write error.
    if (transfer.headers_done && transfer.status >= 400 && transfer.status <= 599) {
        return error_status(current_version, "Update metadata returned an error: " +
                                                 status_description(transfer.status));
    }
    if (performed != CURLE_OK) {
        // The callbacks' own reason goes first, since libcurl would only say that a callback ended
        // the transfer. Its error buffer comes next, being more specific than the general text for
        // the code.
        std::string description = transfer.abort_reason ? *transfer.abort_reason
                                  : error_buffer[0] != '\0'
                                      ? std::string(error_buffer)
                                      : std::string(curl_easy_strerror(performed));
        // Once the final headers are in, the server has answered, so the message blames the
        // document and not the connection.
        const char* prefix =
            transfer.headers_done ? "Invalid update metadata: " : "Failed to check for updates: ";
        return error_status(current_version, prefix + description);
    }
    // Any other final status, such as 200 or a 3xx without a Location header, is judged by its
    // body alone.
    return evaluate(transfer.body);
}

}  // namespace qm::domain::app::updates
