/*
 * Builds JavaScript text that loops over the desktops and reads or writes their image setting;
 * nothing is run here. Both scripts select the same configuration group, so a read looks where a
 * write stored. The image enters the write script only through the escaping function, as one
 * quoted literal.
 */
#include "platform/wallpaper/plasma_script.hpp"

namespace kelvane::platform {

namespace {

constexpr const char* kImageGroup = "[\"Wallpaper\", \"org.kde.image\", \"General\"]";

void append_unicode_escape(std::string& out, unsigned value) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hex[(value >> shift) & 0xF];
}

}  // namespace

std::string js_string_literal(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += static_cast<char>(byte);
        } else if (byte < 0x20 || byte == 0x7F) {
            // Line ends and every other control character, as escapes.
            append_unicode_escape(out, byte);
        } else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 end a line in older script engines, even
            // inside a string literal.
            append_unicode_escape(out, 0x2000 + static_cast<unsigned char>(text[i + 2]) - 0x80);
            // The loop's own step passes the first byte, this the other two; a last byte of 0xA8
            // gave 0x2000 + 0xA8 - 0x80 = 0x2028.
            i += 2;
        } else {
            // Other bytes, multi-byte UTF-8 included, pass through unchanged.
            out += static_cast<char>(byte);
        }
    }
    out += '"';
    return out;
}

std::string plasma_read_script() {
    return std::string("var images = [];\n"
                       "var all = desktops();\n"
                       "for (var i = 0; i < all.length; i++) {\n"
                       "    all[i].currentConfigGroup = ") +
           kImageGroup +
           ";\n"
           "    images.push(String(all[i].readConfig(\"Image\", \"\")));\n"
           "}\n"
           "print(JSON.stringify(images));\n";
}

// The group must be selected before writeConfig, which writes into the current one.
std::string plasma_write_script(std::string_view image) {
    return std::string("var image = ") + js_string_literal(image) +
           ";\n"
           "var all = desktops();\n"
           "for (var i = 0; i < all.length; i++) {\n"
           "    all[i].wallpaperPlugin = \"org.kde.image\";\n"
           "    all[i].currentConfigGroup = " +
           kImageGroup +
           ";\n"
           "    all[i].writeConfig(\"Image\", image);\n"
           "}\n";
}

}  // namespace kelvane::platform
