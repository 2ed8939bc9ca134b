#pragma once

// The table of page files that tools/embed_page writes into the build tree
// from src/. Only the page server reads it.

#include <cstddef>
#include <span>
#include <string_view>

namespace kelvane::shell {

struct EmbeddedPageFile {
    std::string_view url_path;  // "/index.html", "/assets/icon.png"
    const unsigned char* brotli_data;
    std::size_t brotli_size;
    std::size_t size;  // of the decompressed contents
    // "sha256-<base64>" (a hash source without its quotes) for a script
    // file, empty for any other.
    std::string_view script_hash;
    // For an HTML file, its script elements (count_script_elements).
    std::size_t script_elements;
};

// Every embedded file; the order carries no meaning.
std::span<const EmbeddedPageFile> embedded_page_files();

// "sha256-<base64>" of the empty text: the hash of a script element that
// loads a file and holds no inline code.
std::string_view empty_script_hash();

}  // namespace kelvane::shell
