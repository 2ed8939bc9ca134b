#include "app/core/image_files.hpp"

#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>

namespace kelvane {

namespace {

using Path = std::filesystem::path;

template <class Char>
bool is_separator(Char c, PathStyle style) {
    return c == Char('/') || (style == PathStyle::windows && c == Char('\\'));
}

template <class Char>
bool is_ascii_letter(Char c) {
    return (c >= Char('a') && c <= Char('z')) || (c >= Char('A') && c <= Char('Z'));
}

template <class Char>
Char ascii_lower(Char c) {
    return (c >= Char('A') && c <= Char('Z')) ? Char(c - Char('A') + Char('a')) : c;
}

template <class Char>
bool needs_separator(std::basic_string_view<Char> folder, PathStyle style) {
    if (folder.empty() || is_separator(folder.back(), style)) return false;
    // "C:name" is the name in the drive's current folder, which is what a
    // bare drive given by the user means.
    const bool bare_drive =
        style == PathStyle::windows && folder.size() == 2 && folder[1] == Char(':') && is_ascii_letter(folder[0]);
    return !bare_drive;
}

template <class Char>
void append_entry_name(std::basic_string<Char>& text, std::basic_string_view<Char> name, PathStyle style) {
    if (needs_separator(std::basic_string_view<Char>(text), style)) {
        text.push_back(style == PathStyle::windows ? Char('\\') : Char('/'));
    }
    text.append(name);
}

// Where the part of a Windows path that names no component ends: a drive
// ("C:"), a share ("\\server\share"), or a device or verbatim prefix
// ("\\.\COM1", "\\?\C:", "\\?\UNC\server\share").
template <class Char>
std::size_t windows_prefix_length(std::basic_string_view<Char> text) {
    const std::size_t n = text.size();
    const auto end_of_component = [&](std::size_t i) {
        while (i < n && !is_separator(text[i], PathStyle::windows)) ++i;
        return i;
    };
    const auto after_two_components = [&](std::size_t i) {
        i = end_of_component(i);
        return i < n ? end_of_component(i + 1) : i;
    };
    if (n >= 2 && is_separator(text[0], PathStyle::windows) && is_separator(text[1], PathStyle::windows)) {
        if (n >= 4 && (text[2] == Char('?') || text[2] == Char('.')) && is_separator(text[3], PathStyle::windows)) {
            const bool unc = n >= 7 && ascii_lower(text[4]) == Char('u') && ascii_lower(text[5]) == Char('n') &&
                             ascii_lower(text[6]) == Char('c') && (n == 7 || is_separator(text[7], PathStyle::windows));
            if (unc) return n == 7 ? n : after_two_components(8);
            return end_of_component(4);
        }
        return after_two_components(2);
    }
    if (n >= 2 && text[1] == Char(':') && is_ascii_letter(text[0])) return 2;
    return 0;
}

template <class Char>
std::optional<std::basic_string_view<Char>> file_name_in(std::basic_string_view<Char> text, PathStyle style) {
    std::size_t i = style == PathStyle::windows ? windows_prefix_length(text) : 0;
    std::optional<std::basic_string_view<Char>> last;
    while (i < text.size()) {
        if (is_separator(text[i], style)) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !is_separator(text[i], style)) ++i;
        const auto component = text.substr(start, i - start);
        if (component.size() == 1 && component[0] == Char('.')) continue;
        last = component;
    }
    if (last && last->size() == 2 && (*last)[0] == Char('.') && (*last)[1] == Char('.')) return std::nullopt;
    return last;
}

// The image rule on a plain name. Code units outside ASCII never equal one
// of the six, so a name that is not valid text (an unpaired surrogate, bytes
// that are not UTF-8) can only give false, as it must.
template <class Char>
bool has_image_extension(std::basic_string_view<Char> name) {
    const std::size_t dot = name.rfind(Char('.'));
    if (dot == std::basic_string_view<Char>::npos || dot == 0) return false;
    const auto extension = name.substr(dot + 1);
    const auto equals = [&](const char* wanted) {
        for (std::size_t k = 0; k < extension.size(); ++k) {
            if (ascii_lower(extension[k]) != Char(wanted[k])) return false;
        }
        return true;
    };
    if (extension.size() == 3) return equals("jpg") || equals("png") || equals("bmp") || equals("gif");
    if (extension.size() == 4) return equals("jpeg") || equals("webp");
    return false;
}

// One folder on the current descent path. Its text is the first
// `text_length` units of the walk's text buffer: each folder's path is its
// parent's joined with one name, so the whole path is one string's prefixes.
struct Descent {
    OpenFolderListing listing;
    std::size_t text_length = 0;
};

struct IdentityHash {
    std::size_t operator()(const FileIdentity& id) const noexcept {
        return std::hash<std::uint64_t>{}(id.index ^ (id.volume * 0x9E3779B97F4A7C15ull));
    }
};

// The folders one walk has entered. Links that reach one folder by many
// routes would otherwise multiply the walk (two links per level double it at
// every level), and a link back up would never end it.
class WalkedFolders {
public:
    // Marks the folder walked; false when it was already. A folder the
    // system gives no identity for cannot be told apart and is walked.
    bool first_visit(const std::optional<FileIdentity>& identity) {
        return !identity || seen_.insert(*identity).second;
    }

private:
    std::unordered_set<FileIdentity, IdentityHash> seen_;
};

}  // namespace

std::string join_entry_name(std::string_view folder, std::string_view name, PathStyle style) {
    std::string text(folder);
    append_entry_name(text, name, style);
    return text;
}

std::wstring join_entry_name(std::wstring_view folder, std::wstring_view name, PathStyle style) {
    std::wstring text(folder);
    append_entry_name(text, name, style);
    return text;
}

std::optional<std::string_view> file_name_text(std::string_view path, PathStyle style) {
    return file_name_in(path, style);
}

std::optional<std::wstring_view> file_name_text(std::wstring_view path, PathStyle style) {
    return file_name_in(path, style);
}

bool is_image_file(const Path& path) {
    const auto name = file_name_in(FolderListing::Name(path.native()), native_path_style);
    return name && has_image_extension(*name);
}

std::optional<ListedEntry> next_readable_entry(OpenFolderListing& open) {
    if (open.ended) return std::nullopt;
    for (;;) {
        if (open.position < open.listing.entries.size()) {
            const FolderEntry& entry = open.listing.entries[open.position++];
            return ListedEntry{open.listing.name_of(entry), entry.kind};
        }
        if (open.listing.error && !open.error_dropped) {
            open.error_dropped = true;
            continue;
        }
        open.listing = FolderListing{};
        open.ended = true;
        return std::nullopt;
    }
}

void for_each_image_file(const Path& path, const std::function<void(FolderListing::Name)>& found) {
    const FileLayer& files = active_file_layer();

    const auto status = files.examine_path(path);
    if (!status) return;
    if (status->kind == FileKind::regular) {
        if (is_image_file(path)) found(path.native());
        return;
    }
    if (status->kind != FileKind::directory) return;
    auto top = files.list_folder(path);
    if (!top) return;

    // Pending folders on a list of their own rather than the call stack: a
    // tree thousands of folders deep must not run out of stack, and every
    // listing is already closed, so none holds a descriptor meanwhile.
    Path::string_type text = path.native();
    WalkedFolders walked;
    walked.first_visit(status->identity);
    std::vector<Descent> descent;
    descent.push_back({OpenFolderListing{std::move(*top)}, text.size()});
    Path examined;
    while (!descent.empty()) {
        Descent& folder = descent.back();
        const auto entry = next_readable_entry(folder.listing);
        if (!entry) {
            descent.pop_back();
            continue;
        }
        text.resize(folder.text_length);
        append_entry_name(text, entry->name, native_path_style);

        // Only a folder, a link or an entry of unknown kind can turn out to be
        // a folder; sparing the others a status call keeps large trees fast.
        if (entry->kind == EntryKind::directory || entry->kind == EntryKind::symlink ||
            entry->kind == EntryKind::unknown) {
            examined = text;
            const auto info = files.examine_path(examined);
            if (info && info->kind == FileKind::directory) {
                // Reached before by another route (or being walked further up,
                // a cycle): its images are in the list already.
                if (!walked.first_visit(info->identity)) continue;
                auto listing = files.list_folder(examined);
                if (listing) descent.push_back({OpenFolderListing{std::move(*listing)}, text.size()});
                continue;
            }
        }
        // Anything but a folder counts by its name alone: a link whose target
        // is gone, or an entry that cannot be examined, included.
        if (has_image_extension(entry->name)) found(text);
    }
}

std::vector<Path> collect_image_files(const Path& path) {
    std::vector<Path> found;
    for_each_image_file(path, [&found](FolderListing::Name native) { found.emplace_back(Path::string_type(native)); });
    return found;
}

}  // namespace kelvane
