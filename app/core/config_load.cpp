#include "app/core/config_load.hpp"

#include "app/core/config_file.hpp"
#include "platform/console/diagnostics.hpp"

#include <string>

namespace kelvane {

AppConfig load_config_or_default() {
    auto path = config_file_path();
    if (!path) {
        const ConfigPathError& e = path.error();
        if (e.kind == ConfigPathError::Kind::no_executable_path) {
            platform::exit_with_line(std::string(kNoCurrentExePrefix) + e.system_error);
        }
        platform::exit_with_line(kNoExeDirText);
    }

    // No write runs yet, so a temporary file of the writer's is one that a
    // kill or a crash during an earlier save left behind.
    remove_leftover_temp_files(*path);

    auto stored = read_config_record(*path);
    if (!stored) {
        // Also when it is there but cannot be looked at: the file stays as
        // it is, as replacing it with the defaults could destroy the user's
        // settings.
        platform::write_diagnostic_line(stored.error().prefixed(kReadFailedPrefix, kParseFailedPrefix));
        return default_app_config();
    }
    if (!*stored) {
        platform::write_diagnostic_line(kConfigMissingLine);
        const AppConfig config = default_app_config();
        // A folder that cannot be written is no reason not to start, nor for
        // a second line; the next start tries again.
        if (auto text = config_to_pretty_json(config)) (void)write_config_file(*path, *text);
        return config;
    }
    return std::move(**stored);
}

}  // namespace kelvane
