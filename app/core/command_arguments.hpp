#pragma once

// The texts a page call is refused with when its argument is missing or
// malformed. Every command forms them here, so they read the same way.

#include "base/expected.hpp"
#include "base/json.hpp"

#include <string>
#include <string_view>

namespace kelvane {

// "command <command> missing required key <key>"
std::string missing_key_text(std::string_view command, std::string_view key);

// "invalid args `<key>` for command `<command>`: <reader_error>"
std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view reader_error);

// The member key of the call's arguments. Arguments that are no object, or
// an object without that member, give the invalid-argument text carrying
// the missing-key text.
Expected<const json::Value*, std::string> find_command_argument(std::string_view command, std::string_view key,
                                                                const json::Value& args);

}  // namespace kelvane
