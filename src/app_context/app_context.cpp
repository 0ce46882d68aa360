/*
 * Answers the web view's requests from Brotli-compressed files held in memory, and builds the
 * fixed application context around that table. A request is cut down to its path, percent-decoded
 * and tried against several keys in turn; the first entry that decompresses becomes the body. The
 * content type is then judged from the body's leading bytes and, failing that, from the path's
 * extension. Nothing is cached between calls, so a repeated request scans the table and
 * decompresses its entry again.
 */
#include "app_context/app_context.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <memory>

#include "app_context/embedded.h"
#include "app_env.h"
#include "types/text.h"

namespace qm::app_context {

namespace {

constexpr std::string_view start_page = "index.html";

struct Signature {
    // Compared as raw bytes. A magic that contains a zero byte needs an explicit length, because a
    // view made from a plain literal would end at that zero and, being empty here, match every
    // body.
    std::string_view magic;
    std::string_view content_type;
};

// Web fonts are answered with the older font type whatever their extension says.
constexpr std::array<Signature, 8> signatures = {{
    {"wOF2", "application/font-woff"},
    {"wOFF", "application/font-woff"},
    {"\x89PNG\r\n\x1a\n", "image/png"},
    {"\xFF\xD8\xFF", "image/jpeg"},
    {"GIF87a", "image/gif"},
    {"GIF89a", "image/gif"},
    {std::string_view("\0asm", 4), "application/wasm"},
    {"%PDF-", "application/pdf"},
}};

struct Extension {
    std::string_view extension;
    std::string_view content_type;
};

// Keys are lower case without the dot, the form lowercase_extension returns, so an entry with
// capitals or a dot would never match.
constexpr std::array<Extension, 21> extensions = {{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
}};

// No magic in the table is a prefix of another, so the order of the entries does not affect the
// result. An empty body matches none.
std::optional<std::string_view> sniff_content_type(std::string_view body) {
    for (const Signature& s : signatures) {
        if (body.starts_with(s.magic)) return s.content_type;
    }
    // RIFF is a container for several formats: bytes 4 to 7 hold a size and bytes 8 to 11 name the
    // format. The length test comes first because substr throws when its start lies past the end.
    if (body.size() >= 12 && body.starts_with("RIFF") && body.substr(8, 4) == "WEBP") {
        return "image/webp";
    }
    return std::nullopt;
}

// The lower-cased text after the last "." of the last path segment, or "" when there is none.
std::string lowercase_extension(std::string_view path) {
    size_t segment = path.find_last_of('/');
    segment = segment == std::string_view::npos ? 0 : segment + 1;
    size_t dot = path.find_last_of('.');
    // A dot in a folder name does not count: in "v1.2/readme" the dot is at 2 and the last segment
    // starts at 5, so there is no extension.
    if (dot == std::string_view::npos || dot < segment) return {};
    std::string extension(path.substr(dot + 1));
    // Changes ASCII letters only, so the result does not depend on the locale.
    std::ranges::transform(extension, extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return extension;
}

std::string_view content_type_for(std::string_view path, std::string_view body) {
    std::string extension = lowercase_extension(path);
    // For "svg" the extension decides alone. For other paths the bytes win over the name, so a PNG
    // stored as "logo.jpg" is answered as image/png.
    if (extension != "svg") {
        if (auto sniffed = sniff_content_type(body)) return *sniffed;
    }
    for (const Extension& e : extensions) {
        if (e.extension == extension) return e.content_type;
    }
    // A path without a known extension counts as a page, which suits "about" when it is served
    // from "/about.html".
    return "text/html";
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text.front())) return false;
    return std::ranges::all_of(text, [](char c) {
        return is_ascii_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// What follows the scheme and host of `uri`, without query and fragment. A text without a
// scheme is taken as a path already.
std::string_view request_path(std::string_view uri) {
    uri = uri.substr(0, uri.find_first_of("?#"));
    size_t scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos || !is_scheme(uri.substr(0, scheme_end))) return uri;
    std::string_view rest = uri.substr(scheme_end + 3);
    size_t slash = rest.find('/');
    // A URI that ends after its host gives an empty path, which serve_asset turns into the start
    // page.
    return slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
}

// Returns 0 to 15, or -1 for anything else; percent_decode relies on the negative value to leave a
// malformed escape alone.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A "%" that does not start two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text, so "%4" at the end is copied as it is, while "%41"
        // gives 4 * 16 + 1 = 65, the letter "A".
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> AssetTable::get(std::string_view key) const {
    auto entry = std::ranges::find(entries_, key, &AssetEntry::key);
    if (entry == entries_.end()) return std::nullopt;

    // The deleter frees the decoder on every return path below. Creation gives null when memory
    // runs out.
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out;
    size_t available_in = entry->compressed.size();
    const uint8_t* next_in = entry->compressed.data();
    std::array<uint8_t, 64 * 1024> buffer;
    while (true) {
        size_t available_out = buffer.size();
        uint8_t* next_out = buffer.data();
        // The decoder advances the input pointer and count itself, so each round goes on where the
        // last one stopped, with an emptied 64 KiB buffer.
        BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        // What the decoder did not fill is still counted in available_out; the difference is the
        // number of bytes written in this round.
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        // A stream that ends early, or bytes after its end, mean the entry is damaged.
        if (result == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0) return out;
        return std::nullopt;
    }
}

AppContext build_app_context(AssetTable assets) {
    std::span<const uint8_t> icon = embedded_window_icon();
    // The icon pixels are copied into the context, but the asset table is only a view, so the
    // entries behind it must outlive the context.
    return AppContext{
        .name = "Quillmarsh",
        .version = QM_VERSION,
        .identifier = app_env::bundle_identifier,
        .description = "Quillmarsh - Zero-Based Budgeting Desktop App",
        .package_name = "quillmarsh-desktop",
        .authors = "The Quillmarsh developers",
        .window =
            WindowConfig{
                .label = "main",
                .title = "Quillmarsh",
                .start_page = std::string(start_page),
                .width = 1280,
                .height = 800,
                .min_width = 900,
                .min_height = 600,
            },
        .icon_rgba = std::vector<uint8_t>(icon.begin(), icon.end()),
        .link_scopes = {"mailto:*", "tel:*", "http://*", "https://*"},
        .assets = assets,
    };
}

AssetResponse serve_asset(const AssetTable& assets, std::string_view uri) {
    std::string_view raw = request_path(uri);
    // The slash goes before decoding, so one written as "%2F" at the end is kept.
    if (raw.ends_with('/')) raw.remove_suffix(1);
    std::string path = text::to_valid_utf8(percent_decode(raw));
    if (path.empty()) {
        path = start_page;
    } else if (path.starts_with('/')) {
        // The keys below put the leading slash back, so "/assets/app.js" and "assets/app.js" find
        // the same entry.
        path.erase(0, 1);
    }

    std::optional<std::string> body = assets.get("/" + path);
    if (!body) body = assets.get("/" + path + ".html");
    if (!body) body = assets.get("/" + path + "/index.html");
    // An unknown path gets the start page with status 200, not a 404. The 500 below is reached
    // only when the start page itself cannot be read.
    if (!body) body = assets.get(fmt::format("/{}", start_page));
    if (!body) {
        return AssetResponse{
            .status = 500, .content_type = "text/plain", .body = fmt::format("{} not found", path)};
    }

    std::string_view content_type = content_type_for(path, *body);
    return AssetResponse{
        .status = 200, .content_type = std::string(content_type), .body = std::move(*body)};
}

}  // namespace qm::app_context
