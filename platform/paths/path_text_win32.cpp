/*
 * Converts in both directions by hand, one code point at a time. The path-to-text functions share
 * from_utf16, whose strict flag chooses between failing and replacing; the reverse direction runs
 * through append_native_from_utf8, which does not validate and relies on its input being valid
 * UTF-8.
 */
#include "platform/paths/path_text.hpp"

#include "base/utf8.hpp"

// Explicit UTF-16 <-> UTF-8 conversions: path(std::string) would go through
// the ANSI code page, and u8string() throws on an unpaired surrogate.

namespace kelvane::platform {

namespace {

// Decodes UTF-16 into out (replacing what it held); an unpaired surrogate
// becomes U+FFFD, or fails the strict form.
bool from_utf16(NativeView w, bool strict, std::string& out) {
    out.clear();
    out.reserve(w.size());
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char32_t u = static_cast<char16_t>(w[i]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < w.size()) {
            const char32_t v = static_cast<char16_t>(w[i + 1]);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by a low surrogate with no high one before it, or a high one without a low one
        // after it. Only this unit is consumed, so the next is decoded on its own.
        if (u >= 0xD800 && u <= 0xDFFF) {
            // out keeps the part converted so far, so after a failure its content is not a result.
            if (strict) return false;
            append_utf8(out, 0xFFFD);
            continue;
        }
        append_utf8(out, u);
    }
    return true;
}

}  // namespace

std::optional<std::string> path_to_utf8(const std::filesystem::path& p) {
    std::string out;
    if (!from_utf16(p.native(), true, out)) return std::nullopt;
    return out;
}

bool native_is_text(NativeView native) {
    std::string converted;
    return from_utf16(native, true, converted);
}

std::string path_text_form(const std::filesystem::path& p) {
    std::string out;
    from_utf16(p.native(), false, out);
    return out;
}

std::optional<std::string_view> native_as_utf8(NativeView native, std::string& storage) {
    if (!from_utf16(native, true, storage)) return std::nullopt;
    return storage;
}

std::string_view native_text_form(NativeView native, std::string& storage) {
    from_utf16(native, false, storage);
    return storage;
}

void append_native_from_utf8(std::string_view text, std::wstring& w) {
    // Enough for the worst case: a UTF-8 sequence never yields more units than it has bytes (four
    // bytes make two units).
    w.reserve(w.size() + text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        char32_t cp;
        const unsigned char b = s[i];
        int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // A sequence cut off by the end of the text is taken byte by byte, so the reads below stay
        // within n.
        if (i + static_cast<std::size_t>(len) > n) len = 1;
        switch (len) {
            case 1: cp = b; break;
            case 2: cp = ((b & 0x1F) << 6) | (s[i + 1] & 0x3F); break;
            case 3: cp = ((b & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F); break;
            default:
                cp = ((b & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
        }
        i += static_cast<std::size_t>(len);
        // Beyond 16 bits a pair is needed: 0x1F600 leaves 0xF600, whose upper ten bits 0x3D give
        // D83D and lower ten 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            w.push_back(static_cast<wchar_t>(0xD800 + (cp >> 10)));
            w.push_back(static_cast<wchar_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            w.push_back(static_cast<wchar_t>(cp));
        }
    }
}

std::filesystem::path path_from_utf8(std::string_view text) {
    std::wstring w;
    append_native_from_utf8(text, w);
    return std::filesystem::path(std::move(w));
}

std::string_view path_encoding_name() { return "UTF-16"; }

}  // namespace kelvane::platform
