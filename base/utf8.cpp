/*
 * Validates, repairs and encodes UTF-8. Checking and repairing step through the text with one
 * classifier, so they agree on what is well formed: its sign gives the verdict and its magnitude
 * the number of bytes to advance. The check jumps over ASCII runs first, and the repair copies
 * text that passes the check unchanged.
 */
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace kelvane {

namespace {

// Length of the well-formed sequence starting at s[i], or the length of the
// maximal subpart to replace (as a negative number) when it is ill-formed.
int sequence_length(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    int need;
    // These bounds apply to the second byte only; later bytes take the full 80 to BF range.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2;
        // E0 followed by less than A0 would be an overlong form, and ED followed by more than 9F a
        // surrogate.
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3;
        // F0 90 starts at U+10000, and F4 8F ends at U+10FFFF.
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= need; ++k) {
        if (i + k >= s.size()) return -k;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char l = k == 1 ? lo : 0x80;
        const unsigned char h = k == 1 ? hi : 0xBF;
        // Counts the bytes before the offending one, which is then read afresh: E2 82 41 gives -2
        // and keeps the 41. The result is never zero, so callers always advance.
        if (b < l || b > h) return -k;
    }
    return need + 1;
}

// Length of the leading run of ASCII bytes, eight at a time: paths and
// settings texts are mostly ASCII.
std::size_t ascii_prefix(std::string_view s, std::size_t from) {
    std::size_t i = from;
    while (i + 8 <= s.size()) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        // A high bit marks a non-ASCII byte; the byte loop below finds exactly where.
        if ((word & 0x8080808080808080ull) != 0) break;
        i += 8;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = ascii_prefix(s, 0); i < s.size(); i = ascii_prefix(s, i)) {
        const int n = sequence_length(s, i);
        if (n < 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        // For example, U+20AC becomes E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string replace_invalid_utf8(std::string_view s) {
    if (is_valid_utf8(s)) return std::string(s);
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const int n = sequence_length(s, i);
        if (n > 0) {
            out.append(s.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        } else {
            // U+FFFD takes three bytes, so the result can outgrow the reserved size.
            out.append("\xEF\xBF\xBD");
            i += static_cast<std::size_t>(-n);
        }
    }
    return out;
}

}  // namespace kelvane
