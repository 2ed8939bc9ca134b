#pragma once

// The one thread on which the program's own GSettings work runs.
//
// GLib's keyfile settings backend is not thread-safe: it reloads its file
// from a file monitor on the main context it was made in, while a read from
// another thread walks the same key file. So the wallpaper reads and sets
// never run on the calling thread. They run here, against a backend of the
// program's own, made on this thread with this thread's context as its
// default, so the backend's monitors, its reloads and every GSettings object
// on it live on this one thread. The toolkit's own settings use GLib's
// process-wide backend, which this one shares nothing with.

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "base/expected.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvane::platform {

// How long a caller waits for the settings thread before the call counts as
// failed. A set takes milliseconds; this only bounds a desktop service that
// hangs, so that a quit still ends.
inline constexpr std::chrono::seconds settings_thread_time_limit{5};

// Runs the job on the settings thread with the program's own backend and
// waits for it, at most `limit`. False when it did not finish in time; the
// job then still runs later, so it must own what it uses.
bool run_on_settings_thread(std::function<void(GSettingsBackend*)> job,
                            std::chrono::milliseconds limit = settings_thread_time_limit);

// The same, giving the job's result, or the failure text when the time ran
// out.
template <class T>
Expected<T, std::string> on_settings_thread(std::function<Expected<T, std::string>(GSettingsBackend*)> job) {
    auto result = std::make_shared<std::optional<Expected<T, std::string>>>();
    const bool finished =
        run_on_settings_thread([job = std::move(job), result](GSettingsBackend* backend) { *result = job(backend); });
    // A job that ran late may still write the result: it is not looked at.
    if (!finished) {
        return unexpected(std::string("The desktop settings did not answer within ") +
                          std::to_string(settings_thread_time_limit.count()) + " seconds.");
    }
    return std::move(**result);
}

}  // namespace kelvane::platform
