#pragma once

// Where config.json lives and how it is read and written. Every user of the
// settings file (the start-up load, the page commands, the resize handler)
// goes through these, so all of them read and write it the same way.

#include "app/core/app_config.hpp"
#include "base/expected.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane {

inline constexpr std::string_view kConfigFileName = "config.json";
// The read error for content that is not UTF-8.
inline constexpr std::string_view kNotUtf8Text = "stream did not contain valid UTF-8";
// What a page command answers when the executable's path has no folder.
inline constexpr std::string_view kNoExeDirText = "failed to get exe dir";

struct ConfigPathError {
    enum class Kind {
        no_executable_path,  // the system gave no path; system_error says why
        no_parent_folder,    // the path it gave has no folder part
    };
    Kind kind = Kind::no_executable_path;
    std::string system_error;

    // The text a page command answers: the system error's own text, or
    // "failed to get exe dir".
    std::string to_string() const;
};

// The folder of the running executable joined with "config.json", worked out
// anew at every call.
Expected<std::filesystem::path, ConfigPathError> config_file_path();

// Whether the file exists. Only "does not exist" counts as missing: any other
// failure to examine it is an error (the error's own text), so that a file
// that is there but cannot be looked at is never taken for a missing one.
Expected<bool, std::string> config_file_exists(const std::filesystem::path& path);

// The whole file as UTF-8 text, or the error's own text ("stream did not
// contain valid UTF-8" for other content, "Is a directory (os error 21)",
// "not a regular file" for a pipe or a device, refused without waiting).
Expected<std::string, std::string> read_config_file(const std::filesystem::path& path);

// Why read_config_record found no record: the step that failed and that
// step's own text. Each caller puts its own prefix before the text.
struct ConfigRecordError {
    enum class Step {
        exists_check,  // config_file_exists
        read,          // read_config_file
        parse,         // parse_app_config; text is the error's to_string()
    };
    Step step = Step::exists_check;
    std::string text;

    // read_prefix + text after the exists-check or the read, parse_prefix +
    // text after the parse: every caller names the first two failures alike.
    std::string prefixed(std::string_view read_prefix, std::string_view parse_prefix) const;
};

// The record config.json holds, in three steps: whether the file exists,
// its text, the record read from that text. Nothing when there is no such
// file, so that each caller decides what a missing file means; one that is
// there but cannot be examined is an error, never taken for a missing one.
Expected<std::optional<AppConfig>, ConfigRecordError> read_config_record(const std::filesystem::path& path);

// The record a change or the page starts from: as config.json holds it, or
// the default record when there is no such file. A file that is there but
// cannot be used is an error, so that nothing replaces it with the defaults.
Expected<AppConfig, ConfigRecordError> read_config_or_default(const std::filesystem::path& path);

// The page commands that change config.json answer a failure in the same
// words: the record to change (read_config_or_default) is refused as
// "read error: ..." or "parse error: ...", and writing the changed record
// back as "serialize error: ..." or "write error: ...".
Expected<AppConfig, std::string> read_record_to_change(const std::filesystem::path& path);
Expected<void, std::string> write_changed_record(const std::filesystem::path& path, const AppConfig& config);

// Replaces the whole file with text so that a crash, a power cut or a full
// disk leaves either the old or the new content: the text goes to a new file
// in the same folder, is synced, and is renamed over the old one. On failure
// the old content stays and no temporary file is left behind.
//
// - The existing file's permission bits are kept, and the temporary file
//   has them before its first byte; a new file gets the usual ones (0666
//   less the umask).
// - A symbolic link is written through: its final target gets the text and
//   the link stays a link. A pipe or a device, named directly or through a
//   link, is refused with "not a regular file" and left as it is.
// - A file this process may not write is refused, as writing it would be.
// - Where the folder refuses new files but the file itself is writable, the
//   file is overwritten in place: room for the whole text is reserved first
//   (a failure there leaves the old content whole), then the text is
//   written from offset 0 and synced, and only then is the file cut to the
//   new length. Only a failure or a crash after the first byte can leave a
//   damaged file: new text over the start of the old one.
//
// Errors are the error's own text.
Expected<void, std::string> write_config_file(const std::filesystem::path& path, std::string_view text);

// Removes what writes cut short by a kill or a crash left beside the file:
// regular files named exactly as the writer names its temporary files for
// it. Links, folders and anything else of such a name stay, and so does
// every other name. Best effort: what cannot be listed or removed stays.
void remove_leftover_temp_files(const std::filesystem::path& path);

}  // namespace kelvane
