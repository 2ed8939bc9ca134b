#include "platform/paths/path_text.hpp"

#include "app/core/utf8.hpp"

namespace kelvane::platform {

std::optional<std::string> path_to_utf8(const std::filesystem::path& p) {
    const std::string& bytes = p.native();
    if (!is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
}

bool path_is_text(const std::filesystem::path& p) { return is_valid_utf8(p.native()); }

std::string path_text_form(const std::filesystem::path& p) { return replace_invalid_utf8(p.native()); }

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string_view path_encoding_name() { return "UTF-8"; }

}  // namespace kelvane::platform
