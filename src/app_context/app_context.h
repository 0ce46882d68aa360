#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::app_context {

// One embedded interface file: its key (the path inside the interface build, with a leading
// "/") and its Brotli-compressed bytes.
struct AssetEntry {
    std::string_view key;
    std::span<const uint8_t> compressed;
};

// The embedded interface assets. Read-only for the life of the process.
class AssetTable {
  public:
    AssetTable() = default;
    explicit AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {}

    // The decompressed bytes of `key`, or none when the key is not in the table or its bytes do
    // not decompress.
    std::optional<std::string> get(std::string_view key) const;
    std::span<const AssetEntry> entries() const { return entries_; }

  private:
    std::span<const AssetEntry> entries_;
};

// The table the build generated from interface/dist (empty when the interface was not built).
AssetTable embedded_assets();

struct WindowConfig {
    std::string label;
    std::string title;
    std::string start_page;
    int width = 0;
    int height = 0;
    int min_width = 0;
    int min_height = 0;
};

struct AppContext {
    std::string name;          // "Quillmarsh"
    std::string version;       // "0.3.3"
    std::string identifier;    // "org.quillmarsh.app", the same in every environment
    std::string description;   // "Quillmarsh - Zero-Based Budgeting Desktop App"
    std::string package_name;  // "quillmarsh-desktop"
    std::string authors;
    WindowConfig window;
    // The 32 x 32 window icon as 8-bit RGBA pixels (4,096 bytes).
    std::vector<uint8_t> icon_rgba;
    // URL patterns the link opener may open, in order.
    std::vector<std::string> link_scopes;
    AssetTable assets;
};

// Assembles the fixed context around the asset table. Reads no file and no setting.
AppContext build_app_context(AssetTable assets);

// The answer to one request of the web view for the program's own URL scheme.
struct AssetResponse {
    int status = 200;
    std::string content_type;
    std::string body;
};

// Serves `uri` (for example "quillmarsh://localhost/assets/app.js?x#y") from the table: the
// path before "?" or "#", one trailing "/" dropped, percent-decoded, then the key, the
// ".html" and "/index.html" forms and finally the start page; 500 with a plain-text body when
// nothing matches. The content type follows the requested path.
AssetResponse serve_asset(const AssetTable& assets, std::string_view uri);

}  // namespace qm::app_context
