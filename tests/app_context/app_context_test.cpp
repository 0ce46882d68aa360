/*
 * Checks how compressed assets are looked up and served, and what build_app_context puts into its
 * result. Table compresses test content with brotli and hands out an AssetTable over its own
 * storage; the serving tests pass that to serve_asset and compare status, body and content type.
 * The last test works on the embedded assets instead and skips itself when there are none.
 */
#include "app_context/app_context.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace qm::app_context {
namespace {

using ::testing::ElementsAre;

std::vector<uint8_t> brotli(std::string_view text) {
    // size goes in as the capacity of the buffer and comes back as the number of bytes written,
    // which is why the buffer is cut to it afterwards.
    size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
    std::vector<uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
        reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

const std::string index_html = "<!doctype html><div id=\"root\"></div>";
// The leading four characters are the WOFF2 signature; the filler after them is not a real font,
// so these bytes can test recognition by content alone.
const std::string font_bytes = std::string("wOF2") + std::string(40, '\x01');

// Owns the compressed bytes that a hand-made AssetTable points into.
class Table {
  public:
    // Takes bytes as they are, which lets a test plant damaged data; the other overload compresses
    // its text first. Both return the object so that calls can be chained.
    Table& add(std::string key, std::vector<uint8_t> compressed) {
        keys_.push_back(std::move(key));
        data_.push_back(std::move(compressed));
        return *this;
    }
    Table& add(std::string key, std::string_view content) {
        return add(std::move(key), brotli(content));
    }

    // Rebuilds entries_ from scratch, so a second call disturbs what an earlier result looks at.
    // Call it after the last add, and keep this object alive for as long as the returned table is
    // used.
    AssetTable table() {
        entries_.clear();
        for (size_t i = 0; i < keys_.size(); ++i) entries_.push_back({keys_[i], data_[i]});
        return AssetTable(entries_);
    }

  private:
    std::vector<std::string> keys_;
    std::vector<std::vector<uint8_t>> data_;
    std::vector<AssetEntry> entries_;
};

// Half of a valid stream: it starts well-formed and then ends too early, unlike the garbage bytes,
// which were never a stream.
std::vector<uint8_t> truncated(std::string_view text) {
    std::vector<uint8_t> bytes = brotli(text);
    bytes.resize(bytes.size() / 2);
    return bytes;
}

TEST(AssetTableTest, GetDecompressesAndTreatsDamageAsMissing) {
    std::string long_text(5000, 'x');
    // Varies every seventh character (index 0 gives 'a', 7 gives 'h', 28 gives 'c') so that the
    // text is not one plain run.
    for (size_t i = 0; i < long_text.size(); i += 7) long_text[i] = static_cast<char>('a' + i % 26);
    std::vector<uint8_t> trailing = brotli("abc");
    // One byte after a complete stream. The decoder could already have produced "abc" by then, yet
    // the entry is expected to count as missing.
    trailing.push_back(0x00);

    Table t;
    t.add("/ok.txt", long_text)
        .add("/empty.txt", "")
        .add("/garbage.js", std::vector<uint8_t>{0xde, 0xad, 0xbe, 0xef, 0x00, 0x11})
        .add("/truncated.js", truncated(long_text))
        .add("/trailing.js", trailing);
    AssetTable table = t.table();

    EXPECT_EQ(table.get("/ok.txt"), long_text);
    // Empty content is a found asset with an empty body, which differs from the nullopt of a
    // missing key.
    EXPECT_EQ(table.get("/empty.txt"), "");
    EXPECT_EQ(table.get("/missing.txt"), std::nullopt);
    // Keys match with their leading slash; none is added for the caller.
    EXPECT_EQ(table.get("ok.txt"), std::nullopt);
    EXPECT_EQ(table.get("/garbage.js"), std::nullopt);
    EXPECT_EQ(table.get("/truncated.js"), std::nullopt);
    EXPECT_EQ(table.get("/trailing.js"), std::nullopt);
}

TEST(ServeAssetTest, LooksUpFallsBackAndTypesByRequestedPath) {
    const std::string script = "console.log('app')";
    Table t;
    // The odd keys serve single cases below: the bytes EF BF BD are U+FFFD, the replacement
    // character, and "/100%zz.js" holds a percent sign that starts no valid escape.
    t.add("/index.html", index_html)
        .add("/assets/app.js", script)
        .add("/assets/app.css", "body{}")
        .add("/assets/font.woff2", font_bytes)
        .add("/assets/raw.woff2", "no signature")
        .add("/assets/mislabelled.svg", font_bytes)
        .add("/fonts/noext", font_bytes)
        .add("/logo.svg", "<svg/>")
        .add("/data.json", "{}")
        .add("/notes.xyz", "plain")
        .add("/about.html", "about")
        .add("/docs/index.html", "docs")
        .add("/a b.js", "spaced")
        .add("/\xEF\xBF\xBD.js", "replaced")
        .add("/100%zz.js", "literal percent")
        .add("/broken.js", std::vector<uint8_t>{0xff, 0xff, 0xff, 0xff});
    AssetTable table = t.table();

    struct Case {
        const char* name;
        const char* uri;
        std::string body;
        const char* content_type;
    };
    // A path without a usable entry answers the start page, but the content type still follows the
    // requested path: "/assets/gone.js" gives the HTML body as text/javascript, while "/budgets"
    // gives text/html. One trailing slash is dropped, so "app.js/" finds the script; with two,
    // "app.js/" remains and falls back. "%FF" decodes to a byte that is not valid UTF-8 and so
    // reaches the key with the replacement character.
    const Case cases[] = {
        {"bare scheme root", "quillmarsh://localhost", index_html, "text/html"},
        {"root slash", "quillmarsh://localhost/", index_html, "text/html"},
        {"start page", "quillmarsh://localhost/index.html", index_html, "text/html"},
        {"route", "quillmarsh://localhost/budgets", index_html, "text/html"},
        {"nested route", "quillmarsh://localhost/accounts/all", index_html, "text/html"},
        {"route with trailing slash", "quillmarsh://localhost/budgets/", index_html, "text/html"},
        {"script", "quillmarsh://localhost/assets/app.js", script, "text/javascript"},
        {"query and fragment", "quillmarsh://localhost/assets/app.js?v=2#top", script,
         "text/javascript"},
        {"fragment before query", "quillmarsh://localhost/assets/app.js#a?b", script,
         "text/javascript"},
        {"one trailing slash", "quillmarsh://localhost/assets/app.js/", script, "text/javascript"},
        {"two trailing slashes", "quillmarsh://localhost/assets/app.js//", index_html, "text/html"},
        {"style sheet", "quillmarsh://localhost/assets/app.css", "body{}", "text/css"},
        {"font by signature", "quillmarsh://localhost/assets/font.woff2", font_bytes,
         "application/font-woff"},
        {"font without signature", "quillmarsh://localhost/assets/raw.woff2", "no signature",
         "font/woff2"},
        {"signature over missing extension", "quillmarsh://localhost/fonts/noext", font_bytes,
         "application/font-woff"},
        {"svg is never sniffed", "quillmarsh://localhost/assets/mislabelled.svg", font_bytes,
         "image/svg+xml"},
        {"svg", "quillmarsh://localhost/logo.svg", "<svg/>", "image/svg+xml"},
        {"json", "quillmarsh://localhost/data.json", "{}", "application/json"},
        {"unknown extension", "quillmarsh://localhost/notes.xyz", "plain", "text/html"},
        {"html form", "quillmarsh://localhost/about", "about", "text/html"},
        {"folder index", "quillmarsh://localhost/docs/", "docs", "text/html"},
        {"percent-encoded", "quillmarsh://localhost/a%20b.js", "spaced", "text/javascript"},
        {"invalid utf-8 replaced", "quillmarsh://localhost/%FF.js", "replaced", "text/javascript"},
        {"stray percent kept", "quillmarsh://localhost/100%zz.js", "literal percent",
         "text/javascript"},
        {"missing file keeps its type", "quillmarsh://localhost/assets/gone.js", index_html,
         "text/javascript"},
        {"damaged entry counts as missing", "quillmarsh://localhost/broken.js", index_html,
         "text/javascript"},
        {"path without scheme", "/assets/app.js", script, "text/javascript"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetResponse response = serve_asset(table, c.uri);
        // Fallback rows expect 200 as well, so the status does not tell a found file from the
        // start page.
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.body, c.body);
        EXPECT_EQ(response.content_type, c.content_type);
    }
}

TEST(ServeAssetTest, AnswersNotFoundWhenEvenTheStartPageIsMissing) {
    Table t;
    // The start page has an entry here, but its two bytes do not decompress, so the fallback fails
    // just as it does with an empty table.
    t.add("/assets/app.js", "x").add("/index.html", std::vector<uint8_t>{0x01, 0x02});
    AssetTable table = t.table();

    struct Case {
        AssetTable table;
        const char* uri;
        const char* body;
    };
    // The message names the path without its leading slash or query and after percent-decoding:
    // "/budgets?x" gives "budgets" and "/a%20b" gives "a b". The bare root is reported as
    // index.html.
    const Case cases[] = {
        {AssetTable(), "quillmarsh://localhost/", "index.html not found"},
        {AssetTable(), "quillmarsh://localhost/budgets?x", "budgets not found"},
        {table, "quillmarsh://localhost/a%20b", "a b not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        AssetResponse response = serve_asset(c.table, c.uri);
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(response.content_type, "text/plain");
        EXPECT_EQ(response.body, c.body);
    }
}

TEST(AppContextTest, HoldsTheFixedIdentityWindowAndScopes) {
    Table t;
    t.add("/index.html", index_html);
    AssetTable table = t.table();

    AppContext context = build_app_context(table);

    EXPECT_EQ(context.name, "Quillmarsh");
    EXPECT_EQ(context.version, "0.3.3");
    EXPECT_EQ(context.identifier, "org.quillmarsh.app");
    EXPECT_EQ(context.description, "Quillmarsh - Zero-Based Budgeting Desktop App");
    EXPECT_EQ(context.package_name, "quillmarsh-desktop");
    EXPECT_FALSE(context.authors.empty());
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Quillmarsh");
    EXPECT_EQ(context.window.start_page, "index.html");
    EXPECT_EQ(context.window.width, 1280);
    EXPECT_EQ(context.window.height, 800);
    EXPECT_EQ(context.window.min_width, 900);
    EXPECT_EQ(context.window.min_height, 600);
    EXPECT_THAT(context.link_scopes, ElementsAre("mailto:*", "tel:*", "http://*", "https://*"));
    // Equal pointers show that the context looks at the caller's entries instead of a copy, so
    // their storage has to outlive the context.
    EXPECT_EQ(context.assets.entries().data(), table.entries().data());
    EXPECT_EQ(context.assets.get("/index.html"), index_html);

    // Four bytes per pixel make 4096. This is an ASSERT because the checks below index into the
    // buffer.
    ASSERT_EQ(context.icon_rgba.size(), 32u * 32u * 4u);
    // A picture, not an empty or fully transparent buffer: the corner is clear, the middle opaque.
    EXPECT_EQ(context.icon_rgba[3], 0);
    // Row 16, column 16 is pixel 528; its alpha is the last of its four bytes, at index 2115.
    EXPECT_EQ(context.icon_rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(EmbeddedAssetsTest, EveryEntryDecompressesAndTheStartPageHasItsRoot) {
    AssetTable table = embedded_assets();
    // An empty table is accepted as a build without the interface, so the checks below do not run
    // there.
    if (table.entries().empty()) GTEST_SKIP() << "the interface was not built";
    for (const AssetEntry& entry : table.entries()) {
        SCOPED_TRACE(entry.key);
        EXPECT_TRUE(entry.key.starts_with("/"));
        // get answers nullopt for damaged data too, so this proves that the entry decompresses,
        // not just that its key exists.
        EXPECT_TRUE(table.get(entry.key).has_value());
    }
    std::optional<std::string> index = table.get("/index.html");
    ASSERT_TRUE(index.has_value());
    EXPECT_THAT(*index, ::testing::HasSubstr("<div id=\"root\"></div>"));
    EXPECT_THAT(*index, ::testing::HasSubstr("<title>Quillmarsh</title>"));
}

}  // namespace
}  // namespace qm::app_context
