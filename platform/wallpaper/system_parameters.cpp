#include "platform/wallpaper/system_parameters.hpp"

#include "base/utf8.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::platform {

namespace {

constexpr const char* kLoneSurrogate = "invalid utf-16: lone surrogate found";

bool is_high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low_surrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Strict conversion: an unpaired surrogate anywhere gives nothing, with no
// replacement. A 0 unit becomes a NUL character like any other.
std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        if (is_high_surrogate(u)) {
            if (i + 1 == units.size() || !is_low_surrogate(units[i + 1])) return std::nullopt;
            const char32_t cp = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
            append_utf8(out, cp);
            ++i;
        } else if (is_low_surrogate(u)) {
            return std::nullopt;
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

// Decodes UTF-8 known to be valid.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        const int length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
        for (int k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(length);
    }
    return out;
}

// UTF-16 units of the text, a character above U+FFFF as a surrogate pair
// (high unit first), then one 0 unit.
std::vector<char16_t> write_buffer(std::string_view text) {
    // The text form of a path is always valid; anything else is made so the
    // same way rather than read past its end.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : replace_invalid_utf8(text);
    std::vector<char16_t> units;
    units.reserve(valid.size() + 1);
    for (const char32_t cp : code_points(valid)) {
        if (cp < 0x10000) {
            units.push_back(static_cast<char16_t>(cp));
        } else {
            units.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    units.push_back(0);
    return units;
}

// Unicode White_Space; every such character lies below U+10000, so a message
// can be trimmed unit by unit.
bool is_white_space(char16_t u) {
    return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
           (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
           u == 0x3000;
}

Expected<std::string, std::string> get_wallpaper(const SystemParametersCalls& calls) {
    std::array<char16_t, wallpaper_buffer_units> buffer{};
    if (calls.call(spi_getdeskwallpaper, wallpaper_buffer_units, buffer.data(), 0) != 1) {
        return unexpected(system_error_text(calls, calls.last_error()));
    }
    // All units, not only those before the first 0: a surrogate left
    // unpaired past the path still fails the read.
    std::optional<std::string> text = utf16_to_utf8(std::u16string_view(buffer.data(), buffer.size()));
    if (!text) return unexpected(std::string(kLoneSurrogate));
    while (!text->empty() && text->back() == '\0') text->pop_back();
    return std::move(*text);
}

Expected<void, std::string> set_wallpaper(const SystemParametersCalls& calls, std::string_view text) {
    std::vector<char16_t> buffer = write_buffer(text);
    if (calls.call(spi_setdeskwallpaper, 0, buffer.data(), spif_updateinifile | spif_sendchange) != 1) {
        return unexpected(system_error_text(calls, calls.last_error()));
    }
    return {};
}

}  // namespace

std::string system_error_text(const SystemParametersCalls& calls, std::uint32_t code) {
    const std::string number = std::to_string(static_cast<std::int32_t>(code));
    std::optional<std::u16string> message = calls.message(code);
    if (!message) {
        const auto lookup_error = static_cast<std::int32_t>(calls.last_error());
        return "OS Error " + number + " (FormatMessageW() returned error " + std::to_string(lookup_error) + ")";
    }
    std::u16string_view units = *message;
    while (!units.empty() && is_white_space(units.back())) units.remove_suffix(1);
    std::optional<std::string> text = utf16_to_utf8(units);
    if (!text) return "OS Error " + number + " (FormatMessageW() returned invalid UTF-16)";
    return *text + " (os error " + number + ")";
}

WallpaperBackend system_parameters_backend(SystemParametersCalls calls) {
    WallpaperBackend backend;
    backend.get = [calls] { return get_wallpaper(calls); };
    backend.set = [calls](std::string_view text) { return set_wallpaper(calls, text); };
    return backend;
}

}  // namespace kelvane::platform
