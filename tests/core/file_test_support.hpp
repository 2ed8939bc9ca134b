#pragma once

// Helpers for tests that work on real files in a temporary folder of their
// own, through the file layer.

#include "app/core/file_layer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kelvane::testing_support {

namespace fs = std::filesystem;

// A fresh folder, removed with everything in it at the end, even where a
// test took away its permissions.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::path(::testing::TempDir()) / "kelvane-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
        }
        ::chmod(path_.c_str(), 0700);
        fs::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const fs::path& path() const { return path_; }
    fs::path operator/(const fs::path& name) const { return path_ / name; }

    // The names in the folder, sorted.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

inline std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline struct stat stat_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) ADD_FAILURE() << "stat " << p << ": " << errno;
    return st;
}

inline struct stat lstat_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) ADD_FAILURE() << "lstat " << p << ": " << errno;
    return st;
}

inline unsigned mode_of(const fs::path& p) { return stat_of(p).st_mode & 07777; }

// Permission bits do not bind root; tests of real permissions skip there
// and rely on their failing-layer twins.
inline bool running_as_root() { return ::geteuid() == 0; }

// A file error as the system would give it.
inline FileError os_error(int code) { return platform::file_error_from_code(code); }

// The system layer, with the executable placed in folder.
inline FileLayer layer_with_exe_in(const fs::path& folder) {
    FileLayer layer = system_file_layer();
    const fs::path exe = folder / "kelvane";
    layer.executable_path = [exe]() -> Expected<fs::path, std::string> { return exe; };
    return layer;
}

// Counts the operations that change something on the disk.
struct ChangeCounter {
    int creates = 0;
    int overwrites = 0;
    int renames = 0;
    int removes = 0;
    int total() const { return creates + overwrites + renames + removes; }
};

inline void count_changes(FileLayer& layer, ChangeCounter& counter) {
    layer.create_new_file = [&counter, inner = layer.create_new_file](const fs::path& p) {
        ++counter.creates;
        return inner(p);
    };
    layer.open_for_overwrite = [&counter, inner = layer.open_for_overwrite](const fs::path& p) {
        ++counter.overwrites;
        return inner(p);
    };
    layer.rename_replace = [&counter, inner = layer.rename_replace](const fs::path& a, const fs::path& b) {
        ++counter.renames;
        return inner(a, b);
    };
    layer.remove_file = [&counter, inner = layer.remove_file](const fs::path& p) {
        ++counter.removes;
        return inner(p);
    };
}

}  // namespace kelvane::testing_support
