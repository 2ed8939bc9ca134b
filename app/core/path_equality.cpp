#include "app/core/path_equality.hpp"

#include "platform/paths/path_text.hpp"

#include <string>
#include <vector>

namespace kelvane {

namespace {

enum class PrefixKind {
    none,
    disk,           // C:
    unc,            // \\server\share
    verbatim,       // \\?\name
    verbatim_unc,   // \\?\UNC\server\share
    verbatim_disk,  // \\?\C:
    device,         // \\.\name
};

struct Prefix {
    PrefixKind kind = PrefixKind::none;
    char drive = 0;  // upper case, for the two disk kinds
    std::string_view first;
    std::string_view second;
    friend bool operator==(const Prefix&, const Prefix&) = default;
};

struct Components {
    Prefix prefix;
    bool root = false;
    std::vector<std::string_view> names;
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_windows_separator(char c) { return c == '\\' || c == '/'; }

// The text up to the next separator, and the rest after that separator.
// Inside a \\?\ prefix only the backslash separates: such a prefix is taken
// as written.
std::pair<std::string_view, std::string_view> next_part(std::string_view text, bool backslash_only) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' || (!backslash_only && text[i] == '/')) return {text.substr(0, i), text.substr(i + 1)};
    }
    return {text, {}};
}

// The prefix at the start of a Windows path, and its length in bytes.
std::pair<Prefix, std::size_t> windows_prefix(std::string_view text) {
    Prefix p;
    if (text.size() >= 2 && is_windows_separator(text[0]) && is_windows_separator(text[1])) {
        if (text.substr(0, 4) == "\\\\?\\") {
            const std::string_view rest = text.substr(4);
            if (rest.substr(0, 4) == "UNC\\") {
                const auto [server, after_server] = next_part(rest.substr(4), true);
                const auto share = next_part(after_server, true).first;
                p.kind = PrefixKind::verbatim_unc;
                p.first = server;
                p.second = share;
                return {p, 8 + server.size() + (share.empty() ? 0 : 1 + share.size())};
            }
            if (rest.size() >= 2 && is_ascii_letter(rest[0]) && rest[1] == ':' && (rest.size() == 2 || rest[2] == '\\')) {
                p.kind = PrefixKind::verbatim_disk;
                p.drive = ascii_upper(rest[0]);
                return {p, 6};
            }
            p.kind = PrefixKind::verbatim;
            p.first = next_part(rest, true).first;
            return {p, 4 + p.first.size()};
        }
        if (text.size() >= 4 && text[2] == '.' && is_windows_separator(text[3])) {
            p.kind = PrefixKind::device;
            p.first = next_part(text.substr(4), false).first;
            return {p, 4 + p.first.size()};
        }
        const auto [server, after_server] = next_part(text.substr(2), false);
        const auto share = next_part(after_server, false).first;
        if (!server.empty() && !share.empty()) {
            p.kind = PrefixKind::unc;
            p.first = server;
            p.second = share;
            return {p, 2 + server.size() + 1 + share.size()};
        }
        // "\\" without a server and a share is a root and names.
        return {p, 0};
    }
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') {
        p.kind = PrefixKind::disk;
        p.drive = ascii_upper(text[0]);
        return {p, 2};
    }
    return {p, 0};
}

// Past the prefix every Windows path follows the same rules, a \\?\ one
// included: both separators, runs and a trailing one collapsed, "." dropped.
Components split(std::string_view text, PathStyle style) {
    Components c;
    std::size_t pos = 0;
    const bool windows = style == PathStyle::windows;
    if (windows) {
        const auto [prefix, length] = windows_prefix(text);
        c.prefix = prefix;
        pos = length;
    }
    const auto is_separator = [windows](char ch) { return ch == '/' || (windows && ch == '\\'); };

    // A share or device prefix stands for a root of its own; a drive has a
    // root only when a separator follows it ("C:foo" is relative to the
    // drive's current folder).
    const bool implicit_root = c.prefix.kind != PrefixKind::none && c.prefix.kind != PrefixKind::disk &&
                               c.prefix.kind != PrefixKind::verbatim_disk;
    const bool physical_root = pos < text.size() && is_separator(text[pos]);
    c.root = implicit_root || physical_root;

    bool first = true;
    while (pos < text.size()) {
        std::size_t end = pos;
        while (end < text.size() && !is_separator(text[end])) ++end;
        const std::string_view name = text.substr(pos, end - pos);
        // Empty names come from runs of separators and a trailing one. A "."
        // means something only as the first name of a relative path.
        if (!name.empty() && (name != "." || (first && !c.root))) c.names.push_back(name);
        first = false;
        pos = end + 1;
    }
    return c;
}

// The text compared for a native path: its own bytes on POSIX, where names
// need not be valid UTF-8, and its text form on Windows.
[[maybe_unused]] std::string comparable_text(const std::string& native, const std::filesystem::path&) {
    return native;
}
[[maybe_unused]] std::string comparable_text(const std::wstring&, const std::filesystem::path& p) {
    return platform::path_text_form(p);
}

constexpr PathStyle kNativeStyle =
    std::filesystem::path::preferred_separator == '\\' ? PathStyle::windows : PathStyle::posix;

}  // namespace

bool paths_equal(std::string_view a, std::string_view b, PathStyle style) {
    if (a == b) return true;
    const Components ca = split(a, style);
    const Components cb = split(b, style);
    return ca.prefix == cb.prefix && ca.root == cb.root && ca.names == cb.names;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.native() == b.native()) return true;
    return paths_equal(comparable_text(a.native(), a), comparable_text(b.native(), b), kNativeStyle);
}

}  // namespace kelvane
