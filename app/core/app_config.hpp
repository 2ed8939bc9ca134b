#pragma once

// The settings record and its JSON forms: the text in config.json, the value
// answered to the settings page, and the value the page sends back.

#include "app/core/file_targets.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Field names are the JSON keys, in the order they are written.
struct AppConfig {
    std::uint64_t interval = 60;
    std::optional<std::string> startDt;
    std::optional<std::string> endDt;
    std::optional<std::vector<std::string>> weekly;
    std::optional<std::vector<std::uint32_t>> monthly;
    std::optional<std::filesystem::path> defaultWallpaperPath;
    FileTargets fileTargets;
    bool random = true;
    std::optional<std::uint32_t> windowWidth;
    std::optional<std::uint32_t> windowHeight;
    std::optional<bool> windowMinimized;

    friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The writers' only failure.
inline constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

AppConfig default_app_config();

// Reads a record from a whole text: one object or array value, then only
// whitespace. Errors carry a line and column.
Expected<AppConfig, json::Error> parse_app_config(std::string_view text);

// Reads a record from the value the reader is positioned before, leaving the
// reader just after it.
Expected<AppConfig, json::Error> deserialize_app_config(json::Reader& reader);

// Reads a record from an already parsed value by the same rules; errors have
// no position, and an array form longer than the record is refused by length.
Expected<AppConfig, json::Error> app_config_from_json_value(const json::Value& value);

// The pretty text of config.json: two-space indent, every key, no final
// line feed.
Expected<std::string, std::string> config_to_pretty_json(const AppConfig& config);

// Writes the record as one object value into a writer set up by the caller.
Expected<void, std::string> write_app_config_pretty(const AppConfig& config, json::Writer& writer);

// The record as a JSON object, members in declaration order.
Expected<json::Value, std::string> app_config_to_value(const AppConfig& config);

}  // namespace kelvane
