#pragma once

// Serving the embedded settings page: the files of src/ are stored in the
// executable Brotli-compressed, with the SHA-256 hashes of the scripts the
// page loads. Toolkit-free, so it is tested without a display.

#include <cstddef>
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

// The Content-Type sent for a URL path, chosen by its extension (ASCII case
// ignored); a text type carries "; charset=utf-8".
std::string_view page_content_type(std::string_view url_path);

// The order in which the policy lists the hashes of the embedded scripts:
// the style kit's script first, then the page's own scripts in the order
// platform/shell/page_server.cmake lists them. The kit's file name is the
// kit's own, so it is not fixed here: every script that is not one of the
// page's own counts as the kit's and comes first, in path order. A known
// name that is not given is left out.
std::vector<std::string_view> policy_script_order(std::vector<std::string_view> script_paths);

// The number of script elements in an HTML text (tag name in any case);
// comments and the contents of script elements are skipped, so a "<script"
// inside either is not counted. Each one that holds no inline code stands
// for one hash of the empty text in the policy.
std::size_t count_script_elements(std::string_view html);

}  // namespace kelvane::shell
