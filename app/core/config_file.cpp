#include "app/core/config_file.hpp"

#include "app/core/file_layer.hpp"
#include "base/utf8.hpp"
#include "platform/paths/path_text.hpp"

#include <algorithm>
#include <optional>
#include <random>

namespace kelvane {

namespace {

using Path = std::filesystem::path;

// Linux follows at most 40 links in one lookup; more hops than that cannot
// end at a file.
constexpr int kMaxLinkHops = 40;
constexpr int kTempNameAttempts = 32;
// What a new file is created with, less the umask.
constexpr std::uint32_t kNewFilePermissions = 0666;
// A temporary file is named "." + the target's name + "." + this many
// lowercase hexadecimal digits + ".tmp".
constexpr std::size_t kTempDigits = 16;
constexpr std::string_view kTempEnd = ".tmp";

Unexpected<std::string> fail(const FileError& e) { return unexpected(e.text); }

// The path the write really goes to, and what is there now (nothing when it
// does not exist).
struct WriteTarget {
    Path path;
    std::optional<FileInfo> existing;
};

Expected<WriteTarget, std::string> resolve_links(const FileLayer& fs, const Path& path) {
    Path current = path;
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        auto info = fs.examine_link(current);
        if (!info) {
            if (info.error().kind == FileErrorKind::not_found) return WriteTarget{current, std::nullopt};
            return fail(info.error());
        }
        if (info->kind != FileKind::symlink) return WriteTarget{current, *info};
        auto target = fs.read_link(current);
        if (!target) return fail(target.error());
        // A relative target is relative to the link's own folder.
        current = target->is_absolute() ? *target : current.parent_path() / *target;
    }
    // Let the system name the loop in its own words.
    auto info = fs.examine_path(current);
    if (!info) return fail(info.error());
    return unexpected(std::string("too many levels of symbolic links"));
}

std::string random_suffix() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::uint64_t v = engine();
    std::string s;
    for (std::size_t i = 0; i < kTempDigits; ++i, v >>= 4) s.push_back(kHex[v & 15]);
    return s;
}

// The part of a temporary name before its digits: "." + name + ".".
Path temp_name_start(const Path& name) {
    Path start = platform::path_from_utf8(".");
    start += name;
    start += platform::path_from_utf8(".");
    return start;
}

bool is_temp_digit(Path::value_type c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether a name has exactly the form the writer gives its temporary files
// for a target of this name.
bool is_temp_name(FolderListing::Name name, const Path::string_type& start, const Path::string_type& end) {
    if (name.size() != start.size() + kTempDigits + end.size()) return false;
    if (name.substr(0, start.size()) != start || name.substr(start.size() + kTempDigits) != end) return false;
    const FolderListing::Name digits = name.substr(start.size(), kTempDigits);
    return std::all_of(digits.begin(), digits.end(), is_temp_digit);
}

struct TempFile {
    Path path;
    FileHandle handle;
};

// A new file beside the target under a random name: exclusive creation never
// reuses a file someone else made, and the name never collides with
// config.json itself.
// It is created with the permission bits it will keep (the umask may make
// them tighter), so not even an empty copy is ever open to more readers
// than the file itself.
Expected<TempFile, FileError> create_temp(const FileLayer& fs, const Path& folder, const Path& name,
                                          std::uint32_t permissions) {
    FileError last;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        Path temp_name = temp_name_start(name);
        std::string suffix = random_suffix();
        suffix.append(kTempEnd);
        temp_name += platform::path_from_utf8(suffix);
        Path temp = folder / temp_name;
        auto handle = fs.create_new_file(temp, permissions);
        if (handle) return TempFile{std::move(temp), *handle};
        last = handle.error();
        if (last.kind != FileErrorKind::already_exists) break;
    }
    return unexpected(std::move(last));
}

Expected<void, std::string> fill_and_replace(const FileLayer& fs, const TempFile& temp, const WriteTarget& target,
                                             std::string_view text) {
    bool open = true;
    // The clean-up is best effort and the first failure is the one told: a
    // temporary file that stays is removed at the next start.
    auto give_up = [&](const FileError& e) -> Expected<void, std::string> {
        if (open) (void)fs.close_file(temp.handle);
        (void)fs.remove_file(temp.path);
        return fail(e);
    };
    // The exact bits, before the first byte: the umask may have narrowed
    // them at creation, and the special bits are not given to open.
    if (target.existing && target.existing->permissions) {
        if (auto r = fs.set_permissions(temp.handle, *target.existing->permissions); !r) return give_up(r.error());
    }
    if (auto r = fs.write_all(temp.handle, text); !r) return give_up(r.error());
    // The data must be on the disk before the rename makes it the file, or a
    // power cut could leave an empty config.json.
    if (auto r = fs.sync_file(temp.handle); !r) return give_up(r.error());
    open = false;
    if (auto r = fs.close_file(temp.handle); !r) return give_up(r.error());
    if (auto r = fs.rename_replace(temp.path, target.path); !r) return give_up(r.error());
    fs.sync_folder(target.path.parent_path());
    return {};
}

Expected<void, std::string> overwrite_in_place(const FileLayer& fs, const Path& path, std::string_view text) {
    auto handle = fs.open_for_overwrite(path);
    if (!handle) return fail(handle.error());
    // The failure told is the step's; a close that fails as well changes
    // nothing about the file.
    auto give_up = [&](const FileError& e) -> Expected<void, std::string> {
        (void)fs.close_file(*handle);
        return fail(e);
    };
    // There is no second file to fall back on, so room for every new byte is
    // set aside first: a full disk fails here, before anything is overwritten.
    if (auto r = fs.reserve_space(*handle, text.size()); !r) return give_up(r.error());
    if (auto r = fs.write_all(*handle, text); !r) return give_up(r.error());
    // The old tail is cut off only once the text that replaces it is on the
    // disk, and last of all.
    if (auto r = fs.sync_file(*handle); !r) return give_up(r.error());
    if (auto r = fs.truncate_file(*handle, text.size()); !r) return give_up(r.error());
    if (auto r = fs.sync_file(*handle); !r) return give_up(r.error());
    if (auto r = fs.close_file(*handle); !r) return fail(r.error());
    return {};
}

}  // namespace

std::string ConfigPathError::to_string() const {
    return kind == Kind::no_executable_path ? system_error : std::string(kNoExeDirText);
}

Expected<std::filesystem::path, ConfigPathError> config_file_path() {
    auto exe = active_file_layer().executable_path();
    if (!exe) return unexpected(ConfigPathError{ConfigPathError::Kind::no_executable_path, exe.error()});
    Path p = std::move(exe).value();
    // The parent is the path without its last component: a trailing
    // separator names no component of its own, and a root or a bare name
    // has no folder to take.
    if (!p.has_filename() && p.has_relative_path()) p = p.parent_path();
    Path folder = p.has_relative_path() ? p.parent_path() : Path();
    if (folder.empty()) return unexpected(ConfigPathError{ConfigPathError::Kind::no_parent_folder, {}});
    return folder / platform::path_from_utf8(kConfigFileName);
}

Expected<bool, std::string> config_file_exists(const std::filesystem::path& path) {
    auto info = active_file_layer().examine_path(path);
    if (info) return true;
    if (info.error().kind == FileErrorKind::not_found) return false;
    return fail(info.error());
}

Expected<std::string, std::string> read_config_file(const std::filesystem::path& path) {
    auto bytes = active_file_layer().read_whole_file(path);
    if (!bytes) return fail(bytes.error());
    if (!is_valid_utf8(*bytes)) return unexpected(std::string(kNotUtf8Text));
    return std::move(bytes).value();
}

std::string ConfigRecordError::prefixed(std::string_view read_prefix, std::string_view parse_prefix) const {
    std::string line(step == Step::parse ? parse_prefix : read_prefix);
    line += text;
    return line;
}

Expected<std::optional<AppConfig>, ConfigRecordError> read_config_record(const std::filesystem::path& path) {
    using Step = ConfigRecordError::Step;
    auto exists = config_file_exists(path);
    if (!exists) return unexpected(ConfigRecordError{Step::exists_check, std::move(exists).error()});
    if (!*exists) return std::optional<AppConfig>();
    auto text = read_config_file(path);
    if (!text) return unexpected(ConfigRecordError{Step::read, std::move(text).error()});
    auto config = parse_app_config(*text);
    if (!config) return unexpected(ConfigRecordError{Step::parse, config.error().to_string()});
    return std::optional<AppConfig>(std::move(config).value());
}

Expected<AppConfig, ConfigRecordError> read_config_or_default(const std::filesystem::path& path) {
    auto stored = read_config_record(path);
    if (!stored) return unexpected(std::move(stored).error());
    if (!*stored) return default_app_config();
    return std::move(**stored);
}

Expected<AppConfig, std::string> read_record_to_change(const std::filesystem::path& path) {
    auto stored = read_config_or_default(path);
    if (!stored) return unexpected(stored.error().prefixed("read error: ", "parse error: "));
    return std::move(stored).value();
}

Expected<void, std::string> write_changed_record(const std::filesystem::path& path, const AppConfig& config) {
    auto text = config_to_pretty_json(config);
    if (!text) return unexpected("serialize error: " + text.error());
    if (auto written = write_config_file(path, *text); !written) return unexpected("write error: " + written.error());
    return {};
}

Expected<void, std::string> write_config_file(const std::filesystem::path& path, std::string_view text) {
    const FileLayer& fs = active_file_layer();
    auto target = resolve_links(fs, path);
    if (!target) return unexpected(std::move(target).error());

    const bool regular_file = target->existing && target->existing->kind == FileKind::regular;
    // A pipe or a device, named here or reached through links, is no
    // settings file: the rename would put a regular file in its place (as
    // root even in /dev). A folder is left to the rename to refuse.
    if (target->existing && target->existing->kind == FileKind::other) {
        return unexpected(std::string(platform::kNotRegularFileText));
    }
    if (regular_file) {
        if (auto w = fs.check_writable(target->path); !w) return fail(w.error());
    }

    std::uint32_t permissions = kNewFilePermissions;
    if (target->existing && target->existing->permissions) permissions = *target->existing->permissions & 0777;
    auto temp = create_temp(fs, target->path.parent_path(), target->path.filename(), permissions);
    if (!temp) {
        // A read-only folder (or a sticky one owned by someone else) refuses
        // new files but may still let the file itself be written.
        if (temp.error().kind == FileErrorKind::access_denied && regular_file) {
            return overwrite_in_place(fs, target->path, text);
        }
        return fail(temp.error());
    }
    return fill_and_replace(fs, *temp, *target, text);
}

void remove_leftover_temp_files(const std::filesystem::path& path) {
    const FileLayer& fs = active_file_layer();
    const Path folder = path.parent_path();
    auto listing = fs.list_folder(folder);
    if (!listing) return;
    const Path::string_type start = temp_name_start(path.filename()).native();
    const Path::string_type end = platform::path_from_utf8(kTempEnd).native();
    for (const FolderEntry& entry : listing->entries) {
        const FolderListing::Name name = listing->name_of(entry);
        if (!is_temp_name(name, start, end)) continue;
        const Path leftover = folder / Path(Path::string_type(name));
        // The name alone is not enough: only a regular file, looked at
        // itself and never through a link, is one the writer made.
        auto info = fs.examine_link(leftover);
        if (!info || info->kind != FileKind::regular) continue;
        // Best effort: one that stays is tried again at the next start.
        (void)fs.remove_file(leftover);
    }
}

}  // namespace kelvane
