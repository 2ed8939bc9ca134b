#include "app/core/file_target_commands.hpp"

#include "app/core/app_config.hpp"
#include "app/core/config_file.hpp"
#include "app/core/image_files.hpp"
#include "platform/console/diagnostics.hpp"
#include "platform/paths/path_text.hpp"

#include <cstddef>
#include <memory_resource>
#include <optional>
#include <string_view>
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

// The paths found under the given ones whose names are not valid text:
// stored with U+FFFD in their place they would name no file, so they are
// left out, and one line a call says how many and where. A path found
// twice counts once, as it would be stored once.
class SkippedNames {
public:
    void add(const Path& image, std::size_t given_index, const std::string& given) {
        if (!paths_.insert(image.native()).second) return;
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

}  // namespace

std::vector<std::string> merge_found_targets(Targets& targets, Targets found) {
    // The set holds views into texts and found_texts, neither of which
    // changes while it lives, so the merge stays linear and copies no text;
    // the new entries and their texts are moved over afterwards, so no path
    // is made anew. The set's nodes come from one arena: a node per text
    // through malloc and free costs as much as the rest of the merge.
    std::vector<std::string> texts = file_targets_as_strings(targets);
    std::vector<std::string> found_texts = file_targets_as_strings(found);
    const std::size_t most = texts.size() + found.size();
    std::vector<std::size_t> fresh;
    {
        std::pmr::monotonic_buffer_resource arena(most * kSetBytesPerText);
        std::pmr::unordered_set<std::string_view> seen(&arena);
        seen.reserve(most);
        for (const std::string& t : texts) seen.insert(t);
        for (std::size_t i = 0; i < found.size(); ++i) {
            if (seen.insert(found_texts[i]).second) fresh.push_back(i);
        }
    }
    targets.reserve(targets.size() + fresh.size());
    texts.reserve(texts.size() + fresh.size());
    for (std::size_t i : fresh) {
        targets.push_back(std::move(found[i]));
        texts.push_back(std::move(found_texts[i]));
    }
    return texts;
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
        // entries follow in the order they were found.
        Targets found;
        SkippedNames skipped;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const std::string& text = paths[i];
            // The system would see the text only up to a NUL: it names another
            // file than the whole text, whose name alone passes the image rule.
            if (text.find('\0') != std::string::npos) continue;
            for (Path& image : collect_image_files(platform::path_from_utf8(text))) {
                if (platform::path_is_text(image)) {
                    found.push_back(std::move(image));
                } else {
                    skipped.add(image, i, text);
                }
            }
        }
        skipped.report();
        return merge_found_targets(targets, std::move(found));
    });
}

Answer remove_file_target(const StateLookup& lookup, std::string_view path) {
    return change_file_targets(lookup, "remove_file_target", [path](Targets& targets) {
        remove_matching_targets(targets, path);
        return file_targets_as_strings(targets);
    });
}

}  // namespace kelvane
