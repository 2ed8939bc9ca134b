#pragma once

// Where config.json lives and how it is read and written. Every user of the
// settings file (the start-up load, the page commands, the resize handler)
// goes through these, so all of them read and write it the same way.

#include "app/core/expected.hpp"

#include <filesystem>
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
// contain valid UTF-8" for other content, "Is a directory (os error 21)").
Expected<std::string, std::string> read_config_file(const std::filesystem::path& path);

// Replaces the whole file with text so that a crash, a power cut or a full
// disk leaves either the old or the new content: the text goes to a new file
// in the same folder, is synced, and is renamed over the old one. On failure
// the old content stays and no temporary file is left behind.
//
// - The existing file's permission bits are kept; a new file gets the usual
//   ones (0666 less the umask).
// - A symbolic link is written through: its final target gets the text and
//   the link stays a link.
// - A file this process may not write is refused, as writing it would be.
// - Where the folder refuses new files but the file itself is writable, the
//   file is overwritten in place (from offset 0, truncated, synced); only
//   then can a failure part-way leave a damaged file.
//
// Errors are the error's own text.
Expected<void, std::string> write_config_file(const std::filesystem::path& path, std::string_view text);

}  // namespace kelvane
