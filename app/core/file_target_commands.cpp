#include "app/core/file_target_commands.hpp"

#include "app/core/app_config.hpp"
#include "app/core/config_file.hpp"
#include "app/core/image_files.hpp"
#include "platform/paths/path_text.hpp"

#include <cstddef>
#include <memory_resource>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace kelvane {

namespace {

using Path = std::filesystem::path;
using Targets = std::vector<Path>;
using Answer = Expected<std::vector<std::string>, std::string>;

// Room per text in the merge's set: a node (link, view, cached hash) and a
// bucket.
constexpr std::size_t kSetBytesPerText = 48;

Unexpected<std::string> fail(std::string_view prefix, const std::string& detail) {
    std::string text(prefix);
    text += detail;
    return unexpected(std::move(text));
}

// The record as config.json holds it, or the default record when there is
// no such file. A file that exists but cannot be examined is an error: it
// must never be replaced by the defaults.
Expected<AppConfig, std::string> stored_record(const Path& path) {
    auto exists = config_file_exists(path);
    if (!exists) return fail("read error: ", exists.error());
    if (!*exists) return default_app_config();
    auto text = read_config_file(path);
    if (!text) return fail("read error: ", text.error());
    auto config = parse_app_config(*text);
    if (!config) return fail("parse error: ", config.error().to_string());
    return std::move(config).value();
}

// Reads the stored record, lets change alter its list (change gives the
// text forms of the new list, which are the answer), writes the record
// back, and only then replaces the in-memory list and fires the signal,
// even when nothing changed.
template <class Change>
Answer change_file_targets(const StateLookup& lookup, std::string_view caller, Change&& change) {
    auto path = config_file_path();
    if (!path) return unexpected(path.error().to_string());
    auto record = stored_record(*path);
    if (!record) return unexpected(std::move(record).error());

    std::vector<std::string> answer = change(record->fileTargets);

    auto text = config_to_pretty_json(*record);
    if (!text) return fail("serialize error: ", text.error());
    if (auto written = write_config_file(*path, *text); !written) return fail("write error: ", written.error());

    AppState& state = registered_state(lookup, caller);
    Targets previous;
    {
        auto current = state.current_config.lock();
        // The record goes away after this, so its list moves in rather than
        // being copied; the old one is freed after the lock is released.
        previous = std::exchange(current->fileTargets, std::move(record->fileTargets));
        // Under the lock: the woken cycle waits for it and then sees the list.
        state.config_changed.fire();
    }
    return answer;
}

// The merge itself. texts holds the text forms of targets and is extended
// to match; entry(i) gives the entry to append for found[i]. The set holds
// views into texts and found, neither of which changes while it lives, so
// the merge stays linear and copies no text; the new texts are taken over
// afterwards (moved when found may be given up). The set's nodes come from
// one arena: a node per text through malloc and free costs as much as the
// rest of the merge.
template <class Found, class Entry>
void merge_texts(Targets& targets, std::vector<std::string>& texts, Found& found, Entry&& entry) {
    const std::size_t most = texts.size() + found.size();
    targets.reserve(most);
    std::vector<std::size_t> fresh;
    {
        std::pmr::monotonic_buffer_resource arena(most * kSetBytesPerText);
        std::pmr::unordered_set<std::string_view> seen(&arena);
        seen.reserve(most);
        for (const std::string& t : texts) seen.insert(t);
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (!seen.insert(found[i]).second) continue;
            targets.push_back(entry(i));
            fresh.push_back(i);
        }
    }
    texts.reserve(texts.size() + fresh.size());
    for (std::size_t i : fresh) {
        if constexpr (std::is_const_v<Found>) {
            texts.push_back(found[i]);
        } else {
            texts.push_back(std::move(found[i]));
        }
    }
}

}  // namespace

void merge_found_targets(Targets& targets, const std::vector<std::string>& found) {
    std::vector<std::string> texts = file_targets_as_strings(targets);
    merge_texts(targets, texts, found, [&found](std::size_t i) { return platform::path_from_utf8(found[i]); });
}

void remove_matching_targets(Targets& targets, std::string_view text) {
    std::erase_if(targets, [text](const Path& target) { return platform::path_text_form(target) == text; });
}

std::vector<std::string> file_targets_as_strings(const Targets& targets) {
    std::vector<std::string> texts;
    texts.reserve(targets.size());
    for (const Path& target : targets) texts.push_back(platform::path_text_form(target));
    return texts;
}

Answer add_file_targets(const StateLookup& lookup, const std::vector<std::string>& paths) {
    return change_file_targets(lookup, "add_file_targets", [&paths](Targets& targets) {
        // Everything is collected before anything is compared, so the new
        // entries follow in the order they were found. Each found path comes
        // with its text form and the entry to store: the path made from that
        // text, which is the found path itself whenever it is valid text.
        std::vector<std::string> found_texts;
        Targets found_entries;
        for (const std::string& text : paths) {
            for (Path& image : collect_image_files(platform::path_from_utf8(text))) {
                if (auto utf8 = platform::path_to_utf8(image)) {
                    found_texts.push_back(std::move(*utf8));
                    found_entries.push_back(std::move(image));
                } else {
                    found_texts.push_back(platform::path_text_form(image));
                    found_entries.push_back(platform::path_from_utf8(found_texts.back()));
                }
            }
        }
        std::vector<std::string> texts = file_targets_as_strings(targets);
        merge_texts(targets, texts, found_texts,
                    [&found_entries](std::size_t i) { return std::move(found_entries[i]); });
        return texts;
    });
}

Answer remove_file_target(const StateLookup& lookup, std::string_view path) {
    return change_file_targets(lookup, "remove_file_target", [path](Targets& targets) {
        remove_matching_targets(targets, path);
        return file_targets_as_strings(targets);
    });
}

}  // namespace kelvane
