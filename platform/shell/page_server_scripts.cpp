// The parts of the page policy that both the build-time embedding tool and
// the page server need; plain text work, no library.

#include "platform/shell/page_server.hpp"

// kPageOwnScripts, from the build's list of page files.
#include "page_own_scripts.hpp"

#include <algorithm>

namespace kelvane::shell {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view prefix) {
    if (text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (ascii_lower(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

bool ends_tag_name(std::string_view text, std::size_t at) {
    if (at == text.size()) return true;
    const char c = text[at];
    return c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The first position at or after `from` that starts `needle` (ASCII case
// ignored), or the end of the text.
std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
    for (std::size_t at = from; at < text.size(); ++at) {
        if (starts_with_ci(text, at, needle)) return at;
    }
    return text.size();
}

}  // namespace

std::vector<std::string_view> policy_script_order(std::vector<std::string_view> script_paths) {
    std::vector<std::string_view> ordered;
    std::vector<std::string_view> kit;
    for (const auto path : script_paths) {
        const bool own = std::find(kPageOwnScripts.begin(), kPageOwnScripts.end(), path) != kPageOwnScripts.end();
        if (!own) kit.push_back(path);
    }
    std::sort(kit.begin(), kit.end());
    ordered = kit;
    for (const auto own : kPageOwnScripts) {
        if (std::find(script_paths.begin(), script_paths.end(), own) != script_paths.end()) ordered.push_back(own);
    }
    return ordered;
}

std::size_t count_script_elements(std::string_view html) {
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < html.size()) {
        if (html[at] != '<') {
            ++at;
        } else if (html.compare(at, 4, "<!--") == 0) {
            const std::size_t end = html.find("-->", at + 4);
            at = end == std::string_view::npos ? html.size() : end + 3;
        } else if (starts_with_ci(html, at + 1, "script") && ends_tag_name(html, at + 7)) {
            ++count;
            // A script's contents are raw text up to its end tag.
            at = find_ci(html, "</script", at + 7);
        } else {
            ++at;
        }
    }
    return count;
}

}  // namespace kelvane::shell
