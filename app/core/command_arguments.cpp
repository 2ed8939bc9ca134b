/*
 * Builds the refusal texts for page calls and looks up a call's argument, nesting the missing-key
 * text inside the invalid-argument text when the lookup fails.
 */
#include "app/core/command_arguments.hpp"

namespace kelvane {

std::string missing_key_text(std::string_view command, std::string_view key) {
    std::string text = "command ";
    text += command;
    text += " missing required key ";
    text += key;
    return text;
}

std::string invalid_argument_text(std::string_view key, std::string_view command, std::string_view reader_error) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += reader_error;
    return text;
}

Expected<const json::Value*, std::string> find_command_argument(std::string_view command, std::string_view key,
                                                                const json::Value& args) {
    const json::Object* object = args.as_object();
    // Arguments that are not an object end up as a null member too, so both cases share one
    // refusal. The pointer returned on success points into args.
    const json::Value* member = object ? object->find(key) : nullptr;
    if (!member) return unexpected(invalid_argument_text(key, command, missing_key_text(command, key)));
    return member;
}

}  // namespace kelvane
