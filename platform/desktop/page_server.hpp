#pragma once

// Serving the embedded settings page: the files of src/ are stored in the
// executable Brotli-compressed, with the SHA-256 hashes of the scripts the
// page loads. Toolkit-free, so it is tested without a display.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::shell {

// The program's own scheme for its page, and the one that serves local
// files to the page (thumbnails).
inline constexpr std::string_view kPageScheme = "kelvane";
inline constexpr std::string_view kPageOrigin = "kelvane://localhost";
inline constexpr std::string_view kLocalFileScheme = "kelvane-file";

// What the page's inline style element carries in its nonce attribute; each
// HTML response replaces it with the fresh nonce of that response.
inline constexpr std::string_view kStyleNoncePlaceholder = "__KELVANE_STYLE_NONCE__";

struct PageResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

// The embedded file at this URL path ("/index.html"), decompressed; an HTML
// file gets the Content-Security-Policy header with the given style nonce,
// written also in place of the placeholder. An unknown path gives 404.
PageResponse serve_page_file(std::string_view url_path, std::uint64_t style_nonce);

// A fresh random nonce for one HTML response.
std::uint64_t fresh_style_nonce();

// The policy sent with an HTML file.
std::string content_security_policy(std::string_view url_path, std::uint64_t style_nonce);

// The URL paths of every embedded file.
std::vector<std::string_view> embedded_page_paths();

}  // namespace kelvane::shell
