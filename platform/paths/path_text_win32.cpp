#include "platform/paths/path_text.hpp"

#include "app/core/utf8.hpp"

// Explicit UTF-16 <-> UTF-8 conversions: path(std::string) would go through
// the ANSI code page, and u8string() throws on an unpaired surrogate.

namespace kelvane::platform {

namespace {

// Decodes UTF-16; an unpaired surrogate becomes U+FFFD, or fails the strict
// form.
std::optional<std::string> from_utf16(const std::wstring& w, bool strict) {
    std::string out;
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char32_t u = static_cast<char16_t>(w[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size()) {
            const char32_t v = static_cast<char16_t>(w[i + 1]);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) {
            if (strict) return std::nullopt;
            append_utf8(out, 0xFFFD);
            continue;
        }
        append_utf8(out, u);
    }
    return out;
}

}  // namespace

std::optional<std::string> path_to_utf8(const std::filesystem::path& p) { return from_utf16(p.native(), true); }

bool path_is_text(const std::filesystem::path& p) { return from_utf16(p.native(), true).has_value(); }

std::string path_text_form(const std::filesystem::path& p) { return *from_utf16(p.native(), false); }

std::filesystem::path path_from_utf8(std::string_view text) {
    std::wstring w;
    w.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        const unsigned char b = s[i];
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        if (i + static_cast<std::size_t>(len) > n) len = 1;
        switch (len) {
            case 1: cp = b; break;
            case 2: cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F); break;
            case 3: cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F); break;
            default:
                cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        }
        i += static_cast<std::size_t>(len);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            w.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            w.push_back(static_cast<wchar_t>(cp));
        }
    }
    return std::filesystem::path(w);
}

std::string_view path_encoding_name() { return "UTF-16"; }

}  // namespace kelvane::platform
