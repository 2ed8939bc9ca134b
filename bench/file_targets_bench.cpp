// Costs of adding a large folder of images: add_file_targets runs on the
// main thread and holds up the window until it returns, so apart from the
// folder walk itself it must stay cheap, however long the list already is.
//
// The tree (100,000 images in 1,000 folders) is made once under /tmp and
// reused by later runs.

#include "app/core/app_config.hpp"
#include "app/core/app_state.hpp"
#include "app/core/config_file.hpp"
#include "app/core/file_layer.hpp"
#include "app/core/file_target_commands.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFolders = 1'000;
constexpr std::size_t kImagesPerFolder = 100;
constexpr std::size_t kImages = kFolders * kImagesPerFolder;
constexpr const char* kExtensions[] = {".jpg", ".png", ".jpeg", ".webp", ".gif"};

const fs::path kTreeRoot = "/tmp/kelvane-bench-tree-100k";
const fs::path kSettingsFolder = "/tmp/kelvane-bench-settings";

// Builds the tree unless a complete one is there; the marker is written last.
bool ensure_tree() {
    const fs::path marker = kTreeRoot / ".complete";
    if (fs::exists(marker)) return true;
    std::error_code ec;
    fs::remove_all(kTreeRoot, ec);
    char name[32];
    for (std::size_t f = 0; f < kFolders; ++f) {
        std::snprintf(name, sizeof name, "album-%04zu", f);
        const fs::path folder = kTreeRoot / name;
        if (!fs::create_directories(folder, ec) && ec) return false;
        for (std::size_t i = 0; i < kImagesPerFolder; ++i) {
            std::snprintf(name, sizeof name, "photo-%03zu", i);
            std::ofstream(folder / (name + std::string(kExtensions[i % std::size(kExtensions)])));
        }
    }
    std::ofstream(marker) << "complete\n";
    return fs::exists(marker);
}

std::size_t plain_walk(const fs::path& root) {
    std::size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        ++entries;
    }
    return entries;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A stored list of the given length, none of it in the tree.
std::string stored_text(std::size_t entries) {
    kelvane::AppConfig config = kelvane::default_app_config();
    config.fileTargets.reserve(entries);
    char name[64];
    for (std::size_t i = 0; i < entries; ++i) {
        std::snprintf(name, sizeof name, "/home/user/Pictures/old-%03zu/photo-%03zu.jpg", i / 100, i % 100);
        config.fileTargets.emplace_back(name);
    }
    return *kelvane::config_to_pretty_json(config);
}

// add_file_targets of the tree's root into a settings folder whose list
// holds range(0) other entries, against a plain walk of the same tree in
// the same iteration. The reported time is the command's.
void BM_add_file_targets_tree(benchmark::State& state) {
    if (!ensure_tree()) {
        state.SkipWithError("could not build the image tree");
        return;
    }
    std::error_code ec;
    fs::create_directories(kSettingsFolder, ec);
    const fs::path config_path = kSettingsFolder / "config.json";
    const std::string stored = stored_text(static_cast<std::size_t>(state.range(0)));

    kelvane::FileLayer layer = kelvane::system_file_layer();
    layer.executable_path = [] { return kelvane::Expected<fs::path, std::string>(kSettingsFolder / "kelvane"); };
    kelvane::ScopedFileLayer scoped(layer);
    kelvane::AppState app_state(std::nullopt, kelvane::default_app_config());
    const kelvane::StateLookup lookup = [&app_state] { return &app_state; };
    const std::vector<std::string> paths = {kTreeRoot.native()};

    plain_walk(kTreeRoot);  // a warm cache for both
    double walk_total = 0;
    double add_total = 0;
    for (auto _ : state) {
        if (!kelvane::write_config_file(config_path, stored)) {
            state.SkipWithError("could not write the stored list");
            return;
        }
        auto start = Clock::now();
        const std::size_t entries = plain_walk(kTreeRoot);
        const double walk_ms = ms_since(start);

        start = Clock::now();
        auto answer = kelvane::add_file_targets(lookup, paths);
        const double add_ms = ms_since(start);

        if (!answer || answer->size() != kImages + static_cast<std::size_t>(state.range(0)) ||
            entries != kImages + kFolders + 1) {
            state.SkipWithError("unexpected result");
            return;
        }
        app_state.config_changed.consume();
        walk_total += walk_ms;
        add_total += add_ms;
        state.SetIterationTime(add_ms / 1000.0);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["walk_ms"] = walk_total / n;
    state.counters["add_ms"] = add_total / n;
    const double ratio = add_total / walk_total;
    state.counters["add_over_walk"] = ratio;
    // Into an empty list the command may cost half a walk more than the walk
    // itself; into a long list, one walk more.
    const double target = state.range(0) == 0 ? 1.5 : 2.0;
    state.SetLabel("add_over_walk target <= " + std::string(state.range(0) == 0 ? "1.5" : "2.0") +
                   (ratio <= target ? ": met" : ": MISSED"));
    fs::remove(config_path, ec);
}
BENCHMARK(BM_add_file_targets_tree)
    ->Arg(0)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

// The merge step of add_file_targets alone: 100,000 found paths into a
// list of 100,000 entries, half of them new (each twice) and half already
// listed; the answer's texts come with it.
void BM_merge_found_targets(benchmark::State& state) {
    kelvane::FileTargets list;
    kelvane::FileTargets found;
    list.reserve(kImages);
    found.reserve(kImages);
    char name[64];
    for (std::size_t i = 0; i < kImages; ++i) {
        std::snprintf(name, sizeof name, "/home/user/Pictures/album-%04zu/photo-%03zu.jpg", i / 100, i % 100);
        list.emplace_back(name);
    }
    for (std::size_t i = 0; i < kImages; ++i) {
        if (i % 2 == 0) {
            found.push_back(list[i]);
        } else {
            const std::size_t j = i / 4;  // i = 4j + 1 and 4j + 3 give the same text
            std::snprintf(name, sizeof name, "/home/user/New/album-%04zu/photo-%03zu.png", j / 100, j % 100);
            found.emplace_back(name);
        }
    }
    std::size_t size = 0;
    std::size_t answered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // A list of its own, as the command's is: the merge then grows it in place.
        kelvane::FileTargets targets = list;
        targets.reserve(0);
        state.ResumeTiming();
        const std::vector<std::string> answer = kelvane::merge_found_targets(targets, found);
        size = targets.size();
        answered = answer.size();
        benchmark::DoNotOptimize(targets);
        benchmark::DoNotOptimize(answer);
    }
    if (size != kImages + kImages / 4 || answered != size) state.SkipWithError("unexpected merge result");
    state.counters["final_entries"] = static_cast<double>(size);
}
BENCHMARK(BM_merge_found_targets)->Unit(benchmark::kMillisecond);

}  // namespace
