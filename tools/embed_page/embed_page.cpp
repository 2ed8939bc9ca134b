// Build-time tool: writes the C++ source that embeds the settings page.
//
//   embed_page OUTPUT ROOT FILE|NAME=PATH...
//
// Each FILE is a path relative to ROOT with "/" separators; it becomes the
// entry "/FILE" of the table declared in
// platform/shell/page_server_embedded.hpp, its contents Brotli-compressed,
// with the SHA-256 hash of a script file and the script-element count of an
// HTML file for the page's security policy. NAME=PATH embeds a file the
// build made, at the absolute PATH, as the entry "/NAME".

#include "platform/shell/page_server.hpp"

#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The densest setting for the page's own files. Every edit of any page file
// compresses all of them again, and at that setting a font of a few
// megabytes takes seconds; at 9 it takes well under one, about a tenth larger.
constexpr int kQuality = BROTLI_MAX_QUALITY;
constexpr int kLargeFileQuality = 9;
constexpr std::size_t kLargeFile = std::size_t{1} << 20;

struct Entry {
    std::string name;  // relative to ROOT
    std::string url_path;
    std::size_t size = 0;
    std::vector<std::uint8_t> compressed;
    std::string script_hash;
    std::size_t script_elements = 0;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << "embed_page: " << message << '\n';
    std::exit(1);
}

// Names go into C++ string literals and URLs unescaped, and are turned into
// paths from plain text on every platform, so they are kept to a plain set.
bool plain_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-' || c == '/' || c == '@' || c == '+';
        if (!ok) return false;
    }
    return name.find("//") == std::string_view::npos && name.find("..") == std::string_view::npos;
}

std::string lowercase_extension(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
    std::string extension(name.substr(dot + 1));
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot open " + path.generic_string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail("cannot read " + path.generic_string());
    return bytes;
}

std::vector<std::uint8_t> compress(const std::string& bytes, std::string_view extension) {
    BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
    if (extension == "ttf" || extension == "otf" || extension == "woff" || extension == "woff2") {
        mode = BROTLI_MODE_FONT;
    } else if (extension == "html" || extension == "htm" || extension == "js" || extension == "mjs" ||
               extension == "css" || extension == "svg") {
        mode = BROTLI_MODE_TEXT;
    }
    std::size_t compressed_size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (compressed_size == 0) fail("file too large to compress");
    std::vector<std::uint8_t> compressed(compressed_size);
    const int quality = bytes.size() >= kLargeFile ? kLargeFileQuality : kQuality;
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &compressed_size,
                               compressed.data())) {
        fail("compression failed");
    }
    compressed.resize(compressed_size);
    return compressed;
}

// "sha256-<base64>", the hash-source form of a content security policy.
std::string sha256_source(std::string_view bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(bytes.data()), static_cast<gssize>(bytes.size()));
    guint8 digest[32];
    gsize digest_size = sizeof digest;
    g_checksum_get_digest(checksum, digest, &digest_size);
    g_checksum_free(checksum);
    gchar* base64 = g_base64_encode(digest, digest_size);
    std::string source = std::string("sha256-") + base64;
    g_free(base64);
    return source;
}

void write_bytes(std::ostream& out, const std::vector<std::uint8_t>& bytes) {
    std::size_t line = 0;
    for (const std::uint8_t byte : bytes) {
        const std::string text = std::to_string(byte) + ',';
        if (line + text.size() > 100) {
            out << '\n';
            line = 0;
        }
        out << text;
        line += text.size();
    }
    out << '\n';
}

std::string generate(const std::string& root_label, const std::vector<Entry>& entries) {
    std::ostringstream out;
    out << "// Generated by embed_page from " << root_label << "/:";
    for (const auto& entry : entries) out << ' ' << entry.name;
    out << "\n// Do not edit: the build writes it again whenever one of those files changes.\n\n";
    out << "#include \"platform/shell/page_server_embedded.hpp\"\n\nnamespace kelvane::shell {\nnamespace {\n\n";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        out << "// " << entries[i].url_path << ": " << entries[i].size << " bytes\n";
        out << "constexpr unsigned char kData" << i << "[] = {\n";
        write_bytes(out, entries[i].compressed);
        out << "};\n\n";
    }
    if (!entries.empty()) {
        out << "constexpr EmbeddedPageFile kFiles[] = {\n";
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& e = entries[i];
            out << "    {\"" << e.url_path << "\", kData" << i << ", sizeof kData" << i << ", " << e.size << ", \""
                << e.script_hash << "\", " << e.script_elements << "},\n";
        }
        out << "};\n\n";
    }
    out << "}  // namespace\n\n";
    out << "std::span<const EmbeddedPageFile> embedded_page_files() { return "
        << (entries.empty() ? "{}" : "kFiles") << "; }\n\n";
    out << "std::string_view empty_script_hash() { return \"" << sha256_source({}) << "\"; }\n\n";
    out << "}  // namespace kelvane::shell\n";
    return out.str();
}

// Replaces OUTPUT only once the whole text is written, so an interrupted
// build leaves no half file that looks up to date.
void write_output(const std::filesystem::path& output, const std::string& text) {
    std::filesystem::path temporary = output;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) fail("cannot create " + temporary.generic_string());
        out << text;
        out.close();
        if (!out) fail("cannot write " + temporary.generic_string());
    }
    std::error_code error;
    std::filesystem::rename(temporary, output, error);
    if (error) fail("cannot replace " + output.generic_string() + ": " + error.message());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) fail("usage: embed_page OUTPUT ROOT FILE|NAME=PATH...");
    const std::filesystem::path output = argv[1];
    const std::filesystem::path root = argv[2];

    std::vector<Entry> entries;
    for (int i = 3; i < argc; ++i) {
        // NAME=PATH: a file made by the build, served as NAME.
        const std::string_view argument = argv[i];
        const std::size_t equals = argument.find('=');
        Entry entry;
        entry.name = argument.substr(0, equals);
        const bool made = equals != std::string_view::npos;
        if (!plain_name(entry.name) || (made && !std::filesystem::path(argument.substr(equals + 1)).is_absolute()))
            fail("unsupported file name \"" + std::string(argument) + "\"");
        entry.url_path = "/" + entry.name;
        const std::string bytes =
            read_file(made ? std::filesystem::path(argument.substr(equals + 1)) : root / entry.name);
        const std::string extension = lowercase_extension(entry.name);
        entry.size = bytes.size();
        entry.compressed = compress(bytes, extension);
        if (extension == "js" || extension == "mjs") entry.script_hash = sha256_source(bytes);
        if (extension == "html" || extension == "htm") entry.script_elements = kelvane::shell::count_script_elements(bytes);
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.url_path < b.url_path; });
    for (std::size_t i = 1; i < entries.size(); ++i) {
        if (entries[i].url_path == entries[i - 1].url_path) fail("file given twice: " + entries[i].name);
    }

    const std::filesystem::path label = root.has_filename() ? root.filename() : root.parent_path().filename();
    write_output(output, generate(label.generic_string(), entries));
    return 0;
}
