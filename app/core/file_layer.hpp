#pragma once

// The file and process operations the settings file and the image walk go
// through. The core calls them only through the active layer, so a test can
// point the program at a folder of its own (through the executable path) and
// make any single step fail: a refused examine, a read error, a disk that
// fills half-way, a folder listing that breaks off.

#include "base/expected.hpp"
#include "platform/files/files.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace kelvane {

using platform::EntryKind;
using platform::FileError;
using platform::FileErrorKind;
using platform::FileHandle;
using platform::FileIdentity;
using platform::FileInfo;
using platform::FileKind;
using platform::FolderEntry;
using platform::FolderListing;

// One member per operation; see platform/files/files.hpp for what each does.
struct FileLayer {
    using Path = std::filesystem::path;

    std::function<Expected<Path, std::string>()> executable_path;

    std::function<Expected<FileInfo, FileError>(const Path&)> examine_path;
    std::function<Expected<FileInfo, FileError>(const Path&)> examine_link;
    std::function<Expected<Path, FileError>(const Path&)> read_link;
    std::function<Expected<FolderListing, FileError>(const Path&)> list_folder;

    std::function<Expected<std::string, FileError>(const Path&)> read_whole_file;
    std::function<Expected<void, FileError>(const Path&)> check_writable;

    std::function<Expected<FileHandle, FileError>(const Path&, std::uint32_t permissions)> create_new_file;
    std::function<Expected<FileHandle, FileError>(const Path&)> open_for_overwrite;
    std::function<Expected<void, FileError>(FileHandle, std::uint64_t length)> reserve_space;
    std::function<Expected<void, FileError>(FileHandle, std::string_view)> write_all;
    std::function<Expected<void, FileError>(FileHandle, std::uint64_t)> truncate_file;
    std::function<Expected<void, FileError>(FileHandle, std::uint32_t)> set_permissions;
    std::function<Expected<void, FileError>(FileHandle)> sync_file;
    std::function<Expected<void, FileError>(FileHandle)> close_file;

    std::function<Expected<void, FileError>(const Path& from, const Path& to)> rename_replace;
    std::function<Expected<void, FileError>(const Path&)> remove_file;
    std::function<void(const Path& folder)> sync_folder;
};

// The layer of the real system.
FileLayer system_file_layer();

// The layer the core uses now: the system layer unless a test has put
// another in place.
const FileLayer& active_file_layer();

// Puts a layer in place for its lifetime and restores the previous one.
// Meant for tests, swapped while no other thread uses the file layer.
class ScopedFileLayer {
public:
    explicit ScopedFileLayer(FileLayer layer);
    ~ScopedFileLayer();
    ScopedFileLayer(const ScopedFileLayer&) = delete;
    ScopedFileLayer& operator=(const ScopedFileLayer&) = delete;

private:
    FileLayer layer_;
    const FileLayer* previous_;
};

}  // namespace kelvane
