// Costs of reading and writing config.json at the sizes a long image list or
// a hostile file reaches: every page command re-reads the whole file, and a
// key the record does not know is skipped however deep it nests.

#include "app/core/app_config.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kTargetCount = 10'000;
constexpr std::size_t kNestingDepth = 100'000;

kelvane::AppConfig record_with_targets(std::size_t count) {
    kelvane::AppConfig config = kelvane::default_app_config();
    config.weekly = std::vector<std::string>{"mon", "wed", "fri"};
    config.startDt = "08:00";
    config.endDt = "18:00";
    config.fileTargets.reserve(count);
    char name[64];
    for (std::size_t i = 0; i < count; ++i) {
        // The index is padded to five digits, so the 10,000 targets run from wallpaper-00000.jpg
        // to wallpaper-09999.jpg: distinct names of equal length, well within the 64-byte buffer.
        std::snprintf(name, sizeof name, "wallpaper-%05zu.jpg", i);
        config.fileTargets.push_back(std::filesystem::path("/home/user/Pictures/Wallpapers") / name);
    }
    return config;
}

void BM_parse_app_config_10k_targets(benchmark::State& state) {
    // Built once before the timed loop, so the cost of writing the record does not count towards
    // parsing.
    const auto text = kelvane::config_to_pretty_json(record_with_targets(kTargetCount));
    if (!text) {
        state.SkipWithError("config_to_pretty_json failed");
        return;
    }
    for (auto _ : state) {
        auto parsed = kelvane::parse_app_config(*text);
        // The count is checked along with success, so a parse that lost entries ends the benchmark
        // with an error instead of giving a time.
        if (!parsed || parsed->fileTargets.size() != kTargetCount) {
            state.SkipWithError("parse_app_config did not read the record back");
            return;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text->size()));
}
BENCHMARK(BM_parse_app_config_10k_targets)->Unit(benchmark::kMillisecond);

void BM_config_to_pretty_json_10k_targets(benchmark::State& state) {
    const auto config = record_with_targets(kTargetCount);
    // Lives outside the loop because each text is gone when its iteration ends; config is const,
    // so the last size serves for all iterations.
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = kelvane::config_to_pretty_json(config);
        if (!text) {
            state.SkipWithError("config_to_pretty_json failed");
            return;
        }
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_config_to_pretty_json_10k_targets)->Unit(benchmark::kMillisecond);

// {"extra": <value nested kNestingDepth levels>, "interval": 5}, the nested
// value made of arrays (arg 0) or of objects (arg 1).
std::string deep_extra_key_text(bool objects) {
    std::string text = "{\"extra\": ";
    // Six bytes per level fit the larger case: an object level opens with five characters and
    // closes with one, while an array level takes two. The 32 spare bytes cover the 0 and the
    // 16-character tail, so the loops append without reallocating.
    text.reserve(text.size() + kNestingDepth * 6 + 32);
    for (std::size_t i = 0; i < kNestingDepth; ++i) text += objects ? "{\"a\":" : "[";
    text += "0";
    for (std::size_t i = 0; i < kNestingDepth; ++i) text += objects ? '}' : ']';
    text += ", \"interval\": 5}";
    return text;
}

void BM_skip_deeply_nested_extra_key(benchmark::State& state) {
    const bool objects = state.range(0) != 0;
    const std::string text = deep_extra_key_text(objects);
    state.SetLabel(objects ? "objects" : "arrays");
    for (auto _ : state) {
        auto parsed = kelvane::parse_app_config(text);
        // The interval key follows the nested value in the text, so the parser has to get past all
        // 100,000 closing brackets before it can read the 5.
        if (!parsed || parsed->interval != 5) {
            state.SkipWithError("parse_app_config did not skip the nested key");
            return;
        }
        benchmark::DoNotOptimize(parsed);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
// Two runs are registered, arrays first and then objects; the label set above tells them apart in
// the report.
BENCHMARK(BM_skip_deeply_nested_extra_key)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
