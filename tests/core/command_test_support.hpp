#pragma once

// A settings folder of the test's own for running the page commands: the
// executable sits in a temporary folder, the file layer can be altered per
// test, and a real AppState with its signal stands in for the registered
// state.

#include "app/core/app_config.hpp"
#include "app/core/app_state.hpp"
#include "app/core/state_lookup.hpp"
#include "tests/core/file_test_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::testing_support {

// The pretty text of a record, as the commands write it.
inline std::string pretty(const AppConfig& config) {
    auto text = config_to_pretty_json(config);
    if (!text) ADD_FAILURE() << text.error();
    return text ? *text : std::string();
}

// What the rotation task would find in memory before a command runs: every
// field differs from the default record, so a replacement shows.
inline AppConfig memory_record() {
    AppConfig c = default_app_config();
    c.interval = 45;
    c.startDt = "08:15";
    c.weekly = std::vector<std::string>{"sat"};
    c.defaultWallpaperPath = std::filesystem::path("/mem/default.png");
    c.fileTargets = {"/mem/old-a.png", "/mem/old-b.png"};
    c.random = true;
    c.windowWidth = 1111;
    c.windowHeight = 777;
    c.windowMinimized = false;
    return c;
}

class CommandTest : public ::testing::Test {
protected:
    CommandTest()
        : layer_(layer_with_exe_in(dir_.path())),
          state_(std::make_unique<AppState>(std::filesystem::path("/start.png"), memory_record())) {
        count_changes(layer_, changes_);
    }

    std::filesystem::path config_path() const { return dir_ / "config.json"; }

    // Runs a command with the test's layer in place.
    template <class Call>
    auto run(Call&& call) {
        ScopedFileLayer scoped(layer_);
        return call();
    }

    // A fresh start for the next row of a table: no config.json, the plain
    // layer, no changes counted, memory as memory_record().
    void reset() {
        std::filesystem::remove_all(config_path());
        layer_ = layer_with_exe_in(dir_.path());
        changes_ = {};
        count_changes(layer_, changes_);
        state_ = std::make_unique<AppState>(std::filesystem::path("/start.png"), memory_record());
    }
    StateLookup lookup() {
        return [this]() -> AppState* { return state_.get(); };
    }

    AppConfig memory() { return state_->current_config.copy(); }
    bool marker() { return state_->random_marker.copy(); }
    // Whether the settings-changed signal fired since the last look.
    bool fired() { return state_->config_changed.consume(); }

    // What a refused call must leave as it was: memory and random_marker,
    // and no signal.
    void expect_state_untouched() {
        EXPECT_EQ(memory(), memory_record());
        EXPECT_TRUE(marker());
        EXPECT_FALSE(fired());
    }

    TempFolder dir_;
    FileLayer layer_;
    ChangeCounter changes_;
    std::unique_ptr<AppState> state_;
};

}  // namespace kelvane::testing_support
