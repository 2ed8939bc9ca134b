#pragma once

// The two page commands that read and store the whole settings record, and
// the reader of save_config's argument.

#include "app/core/app_config.hpp"
#include "app/core/state_lookup.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"

#include <string>
#include <string_view>

namespace kelvane {

// The record config.json holds (the default record when the file does not
// exist); never the in-memory one. Writes nothing.
Expected<AppConfig, std::string> load_config_for_frontend();

// Writes the record to config.json, keeping the stored file targets when the
// record's list is empty, then puts it in place in memory, hands
// random_marker its random (without waiting for its lock, app_state.hpp) and
// fires config_changed. Any failure before the write has succeeded leaves the
// file and memory as they were.
Expected<void, std::string> save_config(const StateLookup& lookup, AppConfig config);

// The record in member key of the call's arguments, or the invalid-argument
// text naming key and command.
Expected<AppConfig, std::string> app_config_from_command_argument(std::string_view command, std::string_view key,
                                                                  const json::Value& args);

}  // namespace kelvane
