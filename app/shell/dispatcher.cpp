/*
 * Turns one page call into one answer. The name is matched against a fixed table, the argument is
 * read out of the call's JSON, the command's body runs, and an overload of answer makes a resolve
 * or a reject of its result. Failures travel as Expected values holding the error text. A failed
 * argument read rejects the call before the body runs, so a malformed call changes neither the
 * settings file nor the state in memory.
 */
#include "app/shell/dispatcher.hpp"

#include "app/core/app_config.hpp"
#include "app/core/command_arguments.hpp"
#include "app/core/file_target_commands.hpp"
#include "app/core/settings_commands.hpp"
#include "app/shell/state_access.hpp"

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvane::shell {

namespace {

enum class Command { load_config_for_frontend, save_config, add_file_targets, remove_file_target, none };

struct CommandName {
    std::string_view name;
    Command command;
};

// All four lengths differ, so the length alone picks the one candidate.
constexpr std::array<CommandName, 4> kCommands = {{
    {"load_config_for_frontend", Command::load_config_for_frontend},
    {"save_config", Command::save_config},
    {"add_file_targets", Command::add_file_targets},
    {"remove_file_target", Command::remove_file_target},
}};

// Whole text, byte for byte: nothing trimmed, no case folded.
Command find_command(std::string_view name) {
    for (const CommandName& known : kCommands) {
        if (known.name.size() != name.size()) continue;
        // A name with a known length but other bytes is unknown at once, with no look at later
        // entries. This holds only while the lengths stay distinct, now 24, 11, 16 and 18: a
        // second command of 11 characters placed after save_config would never be found.
        return std::memcmp(known.name.data(), name.data(), name.size()) == 0 ? known.command : Command::none;
    }
    return Command::none;
}

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectSequence = "a sequence";

std::string reader_error(const json::Value& found, std::string_view expected) {
    return json::invalid_type(json::describe_value(found), expected).to_string();
}

// All or nothing: the first element that is not a string fails the whole read, so ["a", 3] gives
// an error and not a list of one. An empty array passes as an empty list.
Expected<std::vector<std::string>, std::string> read_paths(std::string_view command, std::string_view key,
                                                           const json::Value& args) {
    auto member = find_command_argument(command, key, args);
    if (!member) return unexpected(std::move(member).error());
    const json::Array* array = (*member)->as_array();
    if (!array) return unexpected(invalid_argument_text(key, command, reader_error(**member, kExpectSequence)));
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const json::Value& element : *array) {
        const std::string* text = element.as_string();
        if (!text) return unexpected(invalid_argument_text(key, command, reader_error(element, kExpectString)));
        texts.push_back(*text);
    }
    return texts;
}

Expected<std::string, std::string> read_path(std::string_view command, std::string_view key,
                                             const json::Value& args) {
    auto member = find_command_argument(command, key, args);
    if (!member) return unexpected(std::move(member).error());
    const std::string* text = (*member)->as_string();
    if (!text) return unexpected(invalid_argument_text(key, command, reader_error(**member, kExpectString)));
    return *text;
}

// The texts move into the answer: a list of 100,000 is not copied again.
json::Value strings_value(std::vector<std::string> texts) {
    json::Array array;
    array.reserve(texts.size());
    for (std::string& text : texts) array.emplace_back(std::move(text));
    return json::Value(std::move(array));
}

void reject(const PageCall& call, std::string text) { call.reject(json::Value(std::move(text))); }

void answer(const PageCall& call, const Expected<AppConfig, std::string>& result) {
    if (!result) return reject(call, result.error());
    auto value = app_config_to_value(*result);
    // The body can succeed and its record still fail to become JSON; the page then gets that error
    // as a rejection.
    if (!value) return reject(call, value.error());
    call.resolve(*value);
}

void answer(const PageCall& call, const Expected<void, std::string>& result) {
    if (!result) return reject(call, result.error());
    // Success carries no value here, so the page receives null.
    call.resolve(json::Value(nullptr));
}

// Takes the result by value, unlike the other two, so that the list can be moved out of it.
void answer(const PageCall& call, Expected<std::vector<std::string>, std::string> result) {
    if (!result) return reject(call, result.error());
    call.resolve(strings_value(std::move(result).value()));
}

}  // namespace

void dispatch_frontend_command(PageCall call) {
    // A view into call.command, valid throughout because the call is a by-value parameter and the
    // helpers take it by const reference.
    const std::string_view name = call.command;
    switch (find_command(name)) {
        case Command::load_config_for_frontend:
            // Whatever the arguments hold, they are not looked at.
            return answer(call, load_config_for_frontend());
        case Command::save_config: {
            auto config = app_config_from_command_argument(name, "config", call.args);
            if (!config) return reject(call, std::move(config).error());
            // The state is looked up inside save_config only after the file is written, so a
            // failed write rejects the call without touching the state.
            return answer(call, save_config(app_state_lookup(call.app), std::move(config).value()));
        }
        case Command::add_file_targets: {
            auto paths = read_paths(name, "paths", call.args);
            if (!paths) return reject(call, std::move(paths).error());
            return answer(call, add_file_targets(app_state_lookup(call.app), *paths));
        }
        case Command::remove_file_target: {
            auto path = read_path(name, "path", call.args);
            if (!path) return reject(call, std::move(path).error());
            return answer(call, remove_file_target(app_state_lookup(call.app), *path));
        }
        case Command::none:
            // Only an unknown name gets past the switch; the other cases return with their own
            // answer.
            break;
    }
    reject(call, "command " + call.command + " not found");
}

}  // namespace kelvane::shell
