#pragma once

// A desktop shell without a display for the handlers' tests: the window, the
// application handle and the task runtime are lambdas that log every call in
// order, and the tasks run later wait for the test to move a clock of the
// fake's own; config.json lives in a temporary folder of the test's own
// (through the file layer), and the desktop wallpaper is a fake system layer.

#include "app/core/app_state.hpp"
#include "app/core/rotation.hpp"
#include "app/core/wallpaper_layer.hpp"
#include "app/shell/window_events.hpp"
#include "platform/shell/shell.hpp"
#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::testing_support {

// Calls in the order they were made, from any thread.
class CallLog {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        added_.notify_all();
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // Only the entries that begin with prefix.
    std::vector<std::string> entries_starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& e : entries()) {
            if (e.starts_with(prefix)) out.push_back(e);
        }
        return out;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        entries_.clear();
    }
    bool wait_for(const std::string& entry, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return added_.wait_for(lock, timeout, [&] {
            for (const auto& e : entries_) {
                if (e == entry) return true;
            }
            return false;
        });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable added_;
    std::vector<std::string> entries_;
};

// The desktop wallpaper behind the system-parameters call, for ASCII paths:
// reads log "wallpaper get", completed sets "wallpaper set <path>". A set of
// one chosen path can be held until the test lets it go.
class FakeWallpaper {
public:
    explicit FakeWallpaper(CallLog& log) : log_(log) {}

    void set_shown(std::string text) {
        std::lock_guard lock(mutex_);
        shown_ = std::move(text);
    }
    std::string shown() const {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    // Makes every read fail with code 5.
    void fail_reads() {
        std::lock_guard lock(mutex_);
        fail_get_ = true;
    }
    void hold_set_of(std::string text) {
        std::lock_guard lock(mutex_);
        held_ = std::move(text);
    }
    bool wait_until_held(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return holding_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_.reset();
        changed_.notify_all();
    }
    // Called with what the handlers did before, e.g. at the fake's read.
    std::function<void()> on_get;

    WallpaperLayer layer() {
        WallpaperLayer l;
        l.get = [this]() -> Expected<std::string, std::string> {
            log_.add("wallpaper get");
            if (on_get) on_get();
            std::lock_guard lock(mutex_);
            if (fail_get_) return unexpected(std::string("Access is denied. (os error 5)"));
            return shown_;
        };
        l.set = [this](std::string_view text) -> Expected<void, std::string> {
            {
                std::unique_lock lock(mutex_);
                if (held_ && *held_ == text) {
                    holding_ = true;
                    changed_.notify_all();
                    changed_.wait(lock, [this] { return !held_; });
                    holding_ = false;
                }
                shown_ = std::string(text);
            }
            log_.add("wallpaper set " + std::string(text));
            return {};
        };
        return l;
    }

private:
    CallLog& log_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string shown_ = "/start.png";
    bool fail_get_ = false;
    std::optional<std::string> held_;
    bool holding_ = false;
};

// The main window's state as the fake toolkit keeps it. An operation named
// in failing reports "<operation> refused" and changes nothing.
struct FakeWindowState {
    bool visible = true;
    bool minimized = false;
    shell::PhysicalSize inner{920, 680};
    double scale = 1.0;
    std::optional<shell::LogicalSize> work_area;
    std::set<std::string> failing;
};

inline std::string size_text(shell::LogicalSize size) {
    std::ostringstream out;
    out << size.width << 'x' << size.height;
    return out.str();
}

class FakeShell {
public:
    FakeShell() : wallpaper(log), files(layer_with_exe_in(dir.path())) { log_file_calls(); }
    ~FakeShell() { stop_tasks(); }
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    // Puts the file and wallpaper layers in place (after any change to
    // files); they stay until the shell goes.
    void activate() {
        scoped_files_.reset();
        scoped_files_.emplace(files);
        if (!scoped_wallpaper_) scoped_wallpaper_.emplace(wallpaper.layer());
    }

    std::filesystem::path config_path() const { return dir / "config.json"; }

    shell::AppHandle app() {
        shell::AppHandle a;
        a.window = [this](std::string_view label) -> std::optional<shell::Window> {
            log.add("window " + std::string(label));
            if (!window_exists || label != "kelvane") return std::nullopt;
            return window();
        };
        a.registry = registry;
        a.spawn = [this](std::function<void()> task) {
            log.add("spawn");
            std::lock_guard lock(tasks_mutex_);
            spawned_.push_back(std::move(task));
        };
        a.run_later = [this](std::chrono::milliseconds delay, std::function<void()> task) {
            log.add("run_later " + std::to_string(delay.count()) + " ms");
            timers_.emplace(now_ + delay, std::move(task));
        };
        // As the shell's exit does: the last step first, then the end.
        a.exit = [this](int code) {
            if (before_exit) {
                shell::AppHandle self = app();
                before_exit(self);
            }
            log.add("exit " + std::to_string(code));
        };
        // Runs the work at once on the caller's thread, or keeps it unrun
        // while the main thread is busy.
        a.run_on_main = [this](std::function<void()> work) {
            log.add("run on main");
            if (main_thread_busy) {
                std::lock_guard lock(tasks_mutex_);
                held_main_work_.push_back(std::move(work));
                return;
            }
            work();
        };
        return a;
    }

    // The fake event loop's clock: moves on by `by`, running each task whose
    // delay has passed by then, in the order they are due (those due at the
    // same moment in the order they were asked for).
    void advance(std::chrono::milliseconds by) {
        const auto until = now_ + by;
        while (!timers_.empty() && timers_.begin()->first <= until) {
            auto due = timers_.begin();
            now_ = due->first;
            std::function<void()> task = std::move(due->second);
            timers_.erase(due);
            task();
        }
        now_ = until;
    }
    std::size_t pending_timers() const { return timers_.size(); }

    shell::Window window() {
        shell::Window w;
        w.label = "kelvane";
        using Done = Expected<void, std::string>;
        auto step = [this](std::string op, std::function<void()> change) {
            return [this, op, change]() -> Done {
                log.add(op);
                if (win.failing.count(op)) return unexpected(op + " refused");
                change();
                return {};
            };
        };
        w.is_visible = [this]() -> Expected<bool, std::string> {
            log.add("is_visible");
            if (win.failing.count("is_visible")) return unexpected(std::string("is_visible refused"));
            return win.visible;
        };
        w.is_minimized = [this]() -> Expected<bool, std::string> {
            log.add("is_minimized");
            if (win.failing.count("is_minimized")) return unexpected(std::string("is_minimized refused"));
            return win.minimized;
        };
        w.show = step("show", [this] { win.visible = true; });
        w.hide = step("hide", [this] { win.visible = false; });
        w.unminimize = step("unminimize", [this] { win.minimized = false; });
        w.set_focus = step("set_focus", [] {});
        w.inner_size = [this]() -> Expected<shell::PhysicalSize, std::string> {
            log.add("inner_size");
            if (win.failing.count("inner_size")) return unexpected(std::string("inner_size refused"));
            return win.inner;
        };
        w.set_inner_size = [this](shell::LogicalSize size) -> Done {
            log.add("set_inner_size " + size_text(size));
            state_registered_at_resize = registry->try_state<AppState>() != nullptr;
            if (win.failing.count("set_inner_size")) return unexpected(std::string("set_inner_size refused"));
            return {};
        };
        w.scale_factor = [this] {
            log.add("scale_factor");
            return win.scale;
        };
        w.work_area = [this] {
            log.add("work_area");
            return win.work_area;
        };
        return w;
    }

    // Registers what the setup step would, without running it.
    void register_state(std::optional<std::filesystem::path> startup, AppConfig config) {
        registry->manage(std::make_unique<AppState>(std::move(startup), std::move(config)));
        registry->manage(std::make_unique<RotationControl>());
        registry->manage(std::make_unique<shell::PendingWindowSize>());
    }
    AppState* state() { return registry->try_state<AppState>(); }
    RotationControl* control() { return registry->try_state<RotationControl>(); }

    std::size_t spawned_count() {
        std::lock_guard lock(tasks_mutex_);
        return spawned_.size();
    }
    // Runs the spawned tasks, each on a thread of the test's own.
    void run_spawned() {
        std::lock_guard lock(tasks_mutex_);
        for (auto& task : spawned_) threads_.emplace_back(std::move(task));
        spawned_.clear();
    }
    // Stops the rotation, wakes it from its wait and joins its thread.
    void stop_tasks() {
        if (threads_.empty()) return;
        if (RotationControl* c = control()) c->stop_and_wait(std::chrono::seconds(5));
        wallpaper.release();
        if (AppState* s = state()) s->config_changed.fire();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

    TempFolder dir;
    CallLog log;
    FakeWallpaper wallpaper;
    FakeWindowState win;
    bool window_exists = true;
    FileLayer files;
    std::shared_ptr<shell::StateRegistry> registry = std::make_shared<shell::StateRegistry>();
    bool state_registered_at_resize = false;
    std::atomic<bool> main_thread_busy{false};
    // What the program registers as the shell's last step before the exit.
    shell::ExitStep before_exit;

private:
    // The settings file's calls, by the file name they concern.
    void log_file_calls() {
        files.examine_path = [this, inner = files.examine_path](const std::filesystem::path& p) {
            log.add("file examine " + p.filename().string());
            return inner(p);
        };
        files.read_whole_file = [this, inner = files.read_whole_file](const std::filesystem::path& p) {
            log.add("file read " + p.filename().string());
            return inner(p);
        };
        files.rename_replace = [this, inner = files.rename_replace](const std::filesystem::path& from,
                                                                    const std::filesystem::path& to) {
            log.add("file write " + to.filename().string());
            return inner(from, to);
        };
    }

    std::chrono::milliseconds now_{0};
    std::multimap<std::chrono::milliseconds, std::function<void()>> timers_;
    std::mutex tasks_mutex_;
    std::vector<std::function<void()>> spawned_;
    std::vector<std::function<void()>> held_main_work_;
    std::vector<std::thread> threads_;
    std::optional<ScopedFileLayer> scoped_files_;
    std::optional<ScopedWallpaperLayer> scoped_wallpaper_;
};

}  // namespace kelvane::testing_support
