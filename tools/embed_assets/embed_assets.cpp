// Writes the C++ source that embeds the built interface and the window icon in the program.
//
//   embed_assets DIST_DIR ICON_PNG OUTPUT_CPP
//
// Every regular file under DIST_DIR becomes one Brotli-compressed entry keyed "/" + its path
// inside DIST_DIR; a missing DIST_DIR gives an empty table. The build runs this on every
// build, so it is made cheap when nothing changed: the output's first line records a digest
// of everything it was made from, and when that digest still matches nothing is compressed and
// the file is left untouched (so nothing recompiles or relinks).

#include <brotli/encode.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Changing the output's layout or the compression settings must change the digest.
constexpr std::string_view format_version = "embed_assets 1; brotli quality 11, window 22";
// Width and height alike: decode_icon refuses any other size, so the embedded pixels always come
// to 32 * 32 * 4 = 4096 bytes.
constexpr int icon_size = 32;

// One file as read from disk: the bytes stay uncompressed here, because the digest is taken over
// them before anything is compressed.
struct InputFile {
    std::string key;
    std::string bytes;
};

// An empty file gives an empty string, while nullopt means that the file could not be opened or
// that reading broke off. Nothing is printed here, since write_if_changed takes a missing file as
// normal; callers for which it is an error report it themselves.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

// An absent folder is an interface that was not built: no files, no error.
std::optional<std::vector<InputFile>> read_dist(const fs::path& dist) {
    std::vector<InputFile> files;
    std::error_code ec;
    if (!fs::is_directory(dist, ec)) return files;
    fs::recursive_directory_iterator it(dist, ec), end;
    // The error_code overloads report a listing failure through ec instead of throwing. Such a
    // failure ends the loop early, so ec is checked again after it, and a partial list is not
    // mistaken for the whole folder.
    for (; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        // With dist "out/dist", the file "out/dist/js/a.js" becomes "js/a.js" and its key
        // "/js/a.js"; generic_string keeps the separators as forward slashes.
        fs::path relative = it->path().lexically_relative(dist);
        std::optional<std::string> bytes = read_file(it->path());
        if (!bytes) {
            std::fprintf(stderr, "embed_assets: cannot read %s\n", it->path().c_str());
            return std::nullopt;
        }
        std::string key = "/";  // appended, not "/" + …, which GCC 12 misreads as overlapping
        key += relative.generic_string();
        files.push_back({std::move(key), std::move(*bytes)});
    }
    if (ec) {
        std::fprintf(stderr, "embed_assets: cannot list %s: %s\n", dist.c_str(),
                     ec.message().c_str());
        return std::nullopt;
    }
    // Directory iteration has no specified order. Sorting makes the digest, the asset_N numbering
    // and the table order depend on the files alone, so an unchanged folder gives an unchanged
    // digest.
    std::ranges::sort(files, {}, &InputFile::key);
    return files;
}

// Turns the PNG into tightly packed 8-bit RGBA rows with libpng's simplified API: the begin call
// reads the header, the size is checked, and the finish call decodes into the buffer.
std::optional<std::vector<uint8_t>> decode_icon(const std::string& png_bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png_bytes.data(), png_bytes.size())) {
        std::fprintf(stderr, "embed_assets: icon: %s\n", image.message);
        return std::nullopt;
    }
    if (image.width != icon_size || image.height != icon_size) {
        std::fprintf(stderr, "embed_assets: the icon must be %d x %d pixels\n", icon_size,
                     icon_size);
        // A successful begin call leaves state allocated that the finish call would release; this
        // path never gets there, so it frees the state itself.
        png_image_free(&image);
        return std::nullopt;
    }
    // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format as well
    // as from the width and height.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::fprintf(stderr, "embed_assets: icon: %s\n", image.message);
        return std::nullopt;
    }
    return pixels;
}

// Continues from the hash passed in, so several pieces can be chained as if they were one text.
// The multiplication wraps modulo 2^64 by design.
uint64_t fnv1a(uint64_t hash, std::string_view bytes) {
    for (char c : bytes) {
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // would flip the upper bits too, making the digest depend on the platform.
        hash ^= static_cast<uint8_t>(c);
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Hashes the format version, then each key and its contents, then the icon, each part after the
// version preceded by its length. The lengths keep the boundaries distinct: "ab", "c" goes in as
// "2:ab1:c" but "a", "bc" as "1:a2:bc".
std::string digest(const std::vector<InputFile>& files, const std::string& icon_png) {
    uint64_t hash = fnv1a(0xcbf29ce484222325ULL, format_version);
    auto add = [&hash](std::string_view part) {
        hash = fnv1a(hash, std::to_string(part.size()));
        hash = fnv1a(hash, ":");
        hash = fnv1a(hash, part);
    };
    for (const InputFile& f : files) {
        add(f.key);
        add(f.bytes);
    }
    add(icon_png);
    // Sixteen hex digits, zero-padded, and the terminator.
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// The mode is only a hint to the encoder and any choice decompresses to the same bytes. The suffix
// match is case-sensitive. A changed mapping alters the output without altering the inputs, so it
// calls for a new format_version as well.
BrotliEncoderMode mode_for(std::string_view key) {
    if (key.ends_with(".woff2") || key.ends_with(".woff") || key.ends_with(".ttf")) {
        return BROTLI_MODE_FONT;
    }
    if (key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css") ||
        key.ends_with(".json") || key.ends_with(".svg") || key.ends_with(".txt")) {
        return BROTLI_MODE_TEXT;
    }
    return BROTLI_MODE_GENERIC;
}

std::optional<std::string> compress(const InputFile& file) {
    // On entry to the encoder, size is the room in the buffer; on return it is the length written,
    // to which the string is then cut.
    size_t size = std::max<size_t>(BrotliEncoderMaxCompressedSize(file.bytes.size()), 64);
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode_for(file.key),
                               file.bytes.size(),
                               reinterpret_cast<const uint8_t*>(file.bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        std::fprintf(stderr, "embed_assets: cannot compress %s\n", file.key.c_str());
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// A string literal of the bytes, split over lines. Octal escapes always take three digits, so
// a digit that follows one is never read as part of it; '?' is escaped too, so that no two of
// them start a trigraph, which GCC warns about.
void write_literal(std::ostream& out, std::string_view bytes) {
    constexpr size_t line_width = 96;
    std::string line;
    out << "\n    \"";
    for (char c : bytes) {
        auto u = static_cast<uint8_t>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '?') {
            line.push_back(c);
        } else {
            // Room for the backslash, three digits and the terminator; the largest byte, 255,
            // gives \377.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", u);
            line += escape;
        }
        // The compiler joins adjacent literals, so closing and reopening the quotes adds no bytes.
        // Escapes are appended whole, so a break never splits one, and a line can run to 99
        // characters (95 plus a four-character escape).
        if (line.size() >= line_width) {
            out << line << "\"\n    \"";
            line.clear();
        }
    }
    out << line << "\"";
}

std::optional<std::string> generate(const std::vector<InputFile>& files,
                                    const std::vector<uint8_t>& icon, const std::string& hash) {
    std::ostringstream out;
    // This must stay the first line and keep its exact wording, because up_to_date compares the
    // whole line.
    out << "// fingerprint " << hash << "\n"
        << "// Written by tools/embed_assets from interface/dist and icons/32x32.png.\n\n"
        << "#include <cstdint>\n#include <span>\n\n"
        << "#include \"app_context/app_context.h\"\n#include \"app_context/embedded.h\"\n\n"
        << "namespace qm::app_context {\n\nnamespace {\n\n";
    // Compressed lengths, kept for the spans in the table: an array initialised from a string
    // literal also holds a terminating zero, so its own size is one too large.
    std::vector<size_t> sizes;
    for (size_t i = 0; i < files.size(); ++i) {
        std::optional<std::string> compressed = compress(files[i]);
        if (!compressed) return std::nullopt;
        sizes.push_back(compressed->size());
        // What the bundle weighs in the executable, printed whenever it is embedded anew.
        std::printf("embed_assets: %-60s %9zu bytes, %8zu compressed\n", files[i].key.c_str(),
                    files[i].bytes.size(), compressed->size());
        out << "// " << files[i].key << ": " << files[i].bytes.size() << " bytes\n"
            << "constexpr unsigned char asset_" << i << "[] =";
        write_literal(out, *compressed);
        out << ";\n\n";
    }
    // C++ has no zero-length arrays, so with no files the entries array is left out and
    // embedded_assets returns a default-constructed table.
    if (!files.empty()) {
        out << "constexpr AssetEntry entries[] = {\n";
        for (size_t i = 0; i < files.size(); ++i) {
            out << "    {";
            write_literal(out, files[i].key);
            out << ",\n     std::span<const uint8_t>(asset_" << i << ", " << sizes[i] << ")},\n";
        }
        out << "};\n\n";
    }
    out << "constexpr unsigned char icon[] =";
    write_literal(out, std::string_view(reinterpret_cast<const char*>(icon.data()), icon.size()));
    out << ";\n\n}  // namespace\n\n";
    if (files.empty()) {
        out << "AssetTable embedded_assets() { return AssetTable(); }\n\n";
    } else {
        out << "AssetTable embedded_assets() { return AssetTable(entries); }\n\n";
    }
    out << "std::span<const uint8_t> embedded_window_icon() {\n"
        << "    return std::span<const uint8_t>(icon, " << icon.size() << ");\n}\n\n"
        << "}  // namespace qm::app_context\n";
    return out.str();
}

bool write_if_changed(const fs::path& output, const std::string& text) {
    if (std::optional<std::string> old = read_file(output); old && *old == text) return true;
    std::error_code ec;
    // A failure here is not checked: it shows when the temporary file cannot be opened, and the
    // rename sets ec afresh.
    fs::create_directories(output.parent_path(), ec);
    fs::path temporary = output;
    // Kept beside the output so that the rename stays within one folder; a write that fails or is
    // cut short leaves the previous output whole.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing brings out errors still hidden in the buffer, and a failed open ends up here
        // too. The enclosing block closes the stream before the rename.
        if (!out.flush()) {
            std::fprintf(stderr, "embed_assets: cannot write %s\n", temporary.c_str());
            return false;
        }
    }
    fs::rename(temporary, output, ec);
    if (ec) {
        std::fprintf(stderr, "embed_assets: cannot write %s: %s\n", output.c_str(),
                     ec.message().c_str());
        return false;
    }
    return true;
}

// Reads just the first line; a missing or empty output counts as out of date, so deleting the file
// forces a new one.
bool up_to_date(const fs::path& output, const std::string& hash) {
    std::ifstream in(output);
    std::string first_line;
    return in && std::getline(in, first_line) && first_line == "// fingerprint " + hash;
}

int run(const fs::path& dist, const fs::path& icon_path, const fs::path& output) {
    std::optional<std::vector<InputFile>> files = read_dist(dist);
    if (!files) return 1;
    std::optional<std::string> icon_png = read_file(icon_path);
    if (!icon_png) {
        std::fprintf(stderr, "embed_assets: cannot read %s\n", icon_path.c_str());
        return 1;
    }
    std::string hash = digest(*files, *icon_png);
    // The digest covers the raw PNG, so an unchanged build stops here having only read and hashed
    // its inputs, with no decoding or compression.
    if (up_to_date(output, hash)) return 0;

    std::optional<std::vector<uint8_t>> icon = decode_icon(*icon_png);
    if (!icon) return 1;
    std::optional<std::string> text = generate(*files, *icon, hash);
    if (!text) return 1;
    return write_if_changed(output, *text) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed_assets DIST_DIR ICON_PNG OUTPUT_CPP\n");
        return 2;
    }
    // Turns exceptions, such as a failed allocation, into a message and status 1, the same as
    // other failures; status 2 is kept for wrong usage.
    try {
        return run(argv[1], argv[2], argv[3]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "embed_assets: %s\n", e.what());
        return 1;
    }
}
