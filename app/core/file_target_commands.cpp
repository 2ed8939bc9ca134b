#include "app/core/file_target_commands.hpp"

#include "app/core/app_config.hpp"
#include "app/core/config_file.hpp"
#include "app/core/image_files.hpp"
#include "platform/console/diagnostics.hpp"
#include "platform/paths/path_text.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory_resource>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace kelvane {

namespace {

using Path = std::filesystem::path;
using Targets = FileTargets;
using Native = FileTargets::Native;
using Answer = Expected<std::vector<std::string>, std::string>;

// Room per text in the merge's map: a node (link, view, position, cached
// hash) and a bucket.
constexpr std::size_t kSetBytesPerText = 56;

// Reads the stored record, lets change alter its list (change gives the
// text forms of the new list, which are the answer), writes the record
// back, and only then replaces the in-memory list and fires the signal,
// even when nothing changed.
template <class Change>
Answer change_file_targets(const StateLookup& lookup, std::string_view caller, Change&& change) {
    auto path = config_file_path();
    if (!path) return unexpected(path.error().to_string());
    auto record = read_record_to_change(*path);
    if (!record) return unexpected(std::move(record).error());

    std::vector<std::string> answer = change(record->fileTargets);

    if (auto written = write_changed_record(*path, *record); !written) return unexpected(written.error());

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

// The paths found under the given ones whose names are not valid text:
// stored with U+FFFD in their place they would name no file, so they are
// left out, and one line a call says how many and where. A path found
// twice counts once, as it would be stored once.
class SkippedNames {
public:
    void add(Native image, std::size_t given_index, const std::string& given) {
        if (!paths_.insert(Path::string_type(image)).second) return;
        if (paths_.size() == 1) first_given_ = given;
        if (last_given_index_ != given_index) ++given_paths_;
        last_given_index_ = given_index;
    }

    void report() const {
        const std::size_t count = paths_.size();
        if (count == 0) return;
        std::string line = "skipped " + std::to_string(count) +
                           (count == 1 ? " file whose name is not valid " : " files whose names are not valid ");
        line += platform::path_encoding_name();
        line += " under ";
        append_on_one_line(line, first_given_);
        if (given_paths_ > 1) {
            const std::size_t others = given_paths_ - 1;
            line += " and " + std::to_string(others) + (others == 1 ? " other given path" : " other given paths");
        }
        platform::write_diagnostic_line(line);
    }

private:
    // A path may hold a line feed or another control character; written as
    // an escape, it cannot break the line in two.
    static void append_on_one_line(std::string& line, std::string_view text) {
        static constexpr char hex[] = "0123456789ABCDEF";
        for (const char c : text) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == 0x7F) {
                line += "\\x";
                line += hex[byte >> 4];
                line += hex[byte & 0xF];
            } else {
                line += c;
            }
        }
    }

    std::unordered_set<Path::string_type> paths_;
    std::string first_given_;
    std::size_t given_paths_ = 0;
    std::optional<std::size_t> last_given_index_;
};

// The text forms of a list's entries, as views: into the list's own block
// where the native text is UTF-8 already (valid text on POSIX), otherwise
// into converted copies kept here. They stay valid while the list is not
// changed.
class TextForms {
public:
    explicit TextForms(const Targets& list) {
        views_.reserve(list.size());
        std::string storage;
        for (std::size_t i = 0; i < list.size(); ++i) {
            std::string_view text = platform::native_text_form(list.native(i), storage);
            if (!storage.empty() && text.data() == storage.data()) {
                converted_.push_back(std::move(storage));
                storage = std::string();
                text = converted_.back();
            }
            views_.push_back(text);
        }
    }
    std::string_view operator[](std::size_t i) const { return views_[i]; }
    std::size_t size() const { return views_.size(); }

private:
    std::vector<std::string_view> views_;
    std::deque<std::string> converted_;  // stable: views point into them
};

}  // namespace

std::vector<std::string> merge_found_targets(Targets& targets, const Targets& found) {
    // The set holds views into the two lists' text forms, none of which
    // changes while it lives, so the merge stays linear and copies no text.
    // Only the found texts go in: each entry of the list is then looked up,
    // which costs less than putting it in, and the list is the longer of
    // the two at every add but the first. The set's nodes come from one
    // arena: a node per text through malloc and free costs as much as the
    // rest of the merge.
    const TextForms texts(targets);
    const TextForms found_texts(found);
    std::vector<char> fresh(found_texts.size(), 0);
    std::size_t fresh_count = 0;
    {
        // The arena's first size must not be 0; an add that found nothing
        // still comes through here.
        std::pmr::monotonic_buffer_resource arena(std::max<std::size_t>(found_texts.size(), 1) * kSetBytesPerText);
        // Each found text with the position where it was first found.
        std::pmr::unordered_map<std::string_view, std::size_t> first_found(&arena);
        first_found.reserve(found_texts.size());
        for (std::size_t i = 0; i < found_texts.size(); ++i) {
            if (first_found.try_emplace(found_texts[i], i).second) fresh[i] = 1;
        }
        for (std::size_t i = 0; i < texts.size() && !first_found.empty(); ++i) {
            const auto listed = first_found.find(texts[i]);
            if (listed == first_found.end()) continue;
            fresh[listed->second] = 0;
            first_found.erase(listed);
        }
        fresh_count = first_found.size();
    }
    // The answer first: the views into targets' block go stale once it grows.
    std::vector<std::string> answer;
    answer.reserve(texts.size() + fresh_count);
    for (std::size_t i = 0; i < texts.size(); ++i) answer.emplace_back(texts[i]);
    for (std::size_t i = 0; i < found_texts.size(); ++i) {
        if (fresh[i]) answer.emplace_back(found_texts[i]);
    }
    std::size_t fresh_units = 0;
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (fresh[i]) fresh_units += found.native(i).size();
    }
    targets.reserve(fresh_count, fresh_units);
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (fresh[i]) targets.push_back_native(found.native(i));
    }
    return answer;
}

void remove_matching_targets(Targets& targets, std::string_view text) {
    std::string storage;
    targets.retain_if([&](Native target) { return platform::native_text_form(target, storage) != text; });
}

std::vector<std::string> file_targets_as_strings(const Targets& targets) {
    std::vector<std::string> texts;
    texts.reserve(targets.size());
    std::string storage;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        texts.emplace_back(platform::native_text_form(targets.native(i), storage));
    }
    return texts;
}

Answer add_file_targets(const StateLookup& lookup, const std::vector<std::string>& paths) {
    return change_file_targets(lookup, "add_file_targets", [&paths](Targets& targets) {
        // Everything is collected before anything is compared, so the new
        // entries follow in the order they were found.
        Targets found;
        SkippedNames skipped;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string& text = paths[i];
            // The system would see the text only up to a NUL: it names another
            // file than the whole text, whose name alone passes the image rule.
            if (text.find('\0') != std::string::npos) continue;
            for_each_image_file(platform::path_from_utf8(text), [&](Native image) {
                if (platform::native_is_text(image)) {
                    found.push_back_native(image);
                } else {
                    skipped.add(image, i, text);
                }
            });
        }
        skipped.report();
        return merge_found_targets(targets, found);
    });
}

Answer remove_file_target(const StateLookup& lookup, std::string_view path) {
    return change_file_targets(lookup, "remove_file_target", [path](Targets& targets) {
        remove_matching_targets(targets, path);
        return file_targets_as_strings(targets);
    });
}

}  // namespace kelvane
