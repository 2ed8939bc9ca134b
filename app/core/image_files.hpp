#pragma once

// Collecting the image files a picked or dropped path stands for: the file
// itself when it is an image, or every image found by walking a folder.

#include "app/core/file_layer.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane {

// Decided by the name alone: the extension, compared without regard to ASCII
// case, is one of jpg, jpeg, png, bmp, gif and webp.
bool is_image_file(const std::filesystem::path& path);

// The image files of a path, in walk order (depth first, in each folder's
// listing order); nothing is reported, whatever cannot be read adds nothing.
// Each folder is walked once per call: reached again through another link
// (or a cycle of links) it adds nothing.
std::vector<std::filesystem::path> collect_image_files(const std::filesystem::path& path);

// The same walk without making a path of each image: found gets each one's
// native text, valid only for the call.
void for_each_image_file(const std::filesystem::path& path,
                         const std::function<void(FolderListing::Name native)>& found);

// A folder listing being walked: its entries, then the error it broke off
// with (if any), then its end.
struct OpenFolderListing {
    FolderListing listing;
    std::size_t position = 0;
    bool error_dropped = false;
    bool ended = false;
};

struct ListedEntry {
    FolderListing::Name name;  // valid while the listing is
    EntryKind kind = EntryKind::unknown;
};

// The next entry read without error; an error is dropped silently. At the
// end the listing's memory is released, it is marked ended, and every later
// call gives nothing.
std::optional<ListedEntry> next_readable_entry(OpenFolderListing& listing);

// The two spellings of paths the rules below know. Found paths are joined in
// the running system's style, but both are kept so each can be checked
// anywhere.
enum class PathStyle { windows, posix };
inline constexpr PathStyle native_path_style =
    std::filesystem::path::preferred_separator == '\\' ? PathStyle::windows : PathStyle::posix;

// A folder's text joined with an entry's name, as the walk spells found
// paths: the style's separator goes between them unless the folder text is
// empty or already ends in a separator ("/" for POSIX; "\" or "/" for
// Windows, where a bare drive such as "C:" takes none either).
std::string join_entry_name(std::string_view folder, std::string_view name, PathStyle style);
std::wstring join_entry_name(std::wstring_view folder, std::wstring_view name, PathStyle style);

// The file name of a path's text: its last component when that is a plain
// name. A root, a drive (or other Windows prefix) or ".." gives none;
// separators at the end and "." components do not count.
std::optional<std::string_view> file_name_text(std::string_view path, PathStyle style);
std::optional<std::wstring_view> file_name_text(std::wstring_view path, PathStyle style);

}  // namespace kelvane
