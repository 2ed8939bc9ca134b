#include "app/core/settings_commands.hpp"

#include "app/core/command_arguments.hpp"
#include "app/core/config_file.hpp"
#include "app/core/config_load.hpp"

#include <utility>

namespace kelvane {

namespace {

// The stored list, for a save whose own list is empty. A file that exists
// but cannot be used stops the save: writing the empty list over it would
// lose the stored one.
Expected<FileTargets, std::string> stored_file_targets(const std::filesystem::path& path) {
    auto stored = read_record_to_change(path);
    if (!stored) return unexpected(std::move(stored).error());
    return std::move(stored->fileTargets);
}

}  // namespace

Expected<AppConfig, std::string> load_config_for_frontend() {
    auto path = config_file_path();
    if (!path) return unexpected(path.error().to_string());

    // A file that is there but cannot be examined is unreadable, not missing.
    auto stored = read_config_or_default(*path);
    if (!stored) return unexpected(stored.error().prefixed(kReadFailedPrefix, kParseFailedPrefix));
    return std::move(stored).value();
}

Expected<void, std::string> save_config(const StateLookup& lookup, AppConfig config) {
    auto path = config_file_path();
    if (!path) return unexpected(path.error().to_string());

    if (config.fileTargets.empty()) {
        auto stored = stored_file_targets(*path);
        if (!stored) return unexpected(std::move(stored).error());
        config.fileTargets = std::move(stored).value();
    }

    if (auto written = write_changed_record(*path, config); !written) return unexpected(written.error());

    AppState& state = registered_state(lookup, "save_config");
    const bool random = config.random;
    AppConfig previous;
    {
        auto current = state.current_config.lock();
        // The old record is freed after the lock is released.
        previous = std::exchange(*current, std::move(config));
        // Handed over, not set under its lock: a rotation cycle holds that
        // lock across its wallpaper calls, which on Windows wait for this
        // thread's window (app_state.hpp). The value lands before any cycle
        // reads the marker again, after the cycle's own update if one holds
        // it now.
        state.random_marker.hand_over(random);
    }
    // Only now, so the cycle it wakes copies the new record and marker.
    state.config_changed.fire();
    return {};
}

Expected<AppConfig, std::string> app_config_from_command_argument(std::string_view command, std::string_view key,
                                                                  const json::Value& args) {
    auto member = find_command_argument(command, key, args);
    if (!member) return unexpected(std::move(member).error());
    auto config = app_config_from_json_value(**member);
    if (!config) return unexpected(invalid_argument_text(key, command, config.error().to_string()));
    return std::move(config).value();
}

}  // namespace kelvane
