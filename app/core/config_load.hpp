#pragma once

// The settings record the program starts with.

#include "app/core/app_config.hpp"

namespace kelvane {

inline constexpr std::string_view kConfigMissingLine = "config.json not found. Creating default config.";
inline constexpr std::string_view kReadFailedPrefix = "failed to read config.json: ";
inline constexpr std::string_view kParseFailedPrefix = "failed to parse config.json: ";
inline constexpr std::string_view kNoCurrentExePrefix = "failed to get current_exe: ";

// Loads config.json, creating it with the default record when it does not
// exist; first it removes the temporary files that earlier saves cut short
// left beside it. Any other trouble (unreadable, not UTF-8, not a regular
// file, not a valid record) prints one diagnostic line, leaves the file as
// it is and gives the default record.
// Without a settings path at all the program cannot start: the reason goes to
// the standard error stream and the process exits with status 1.
AppConfig load_config_or_default();

}  // namespace kelvane
