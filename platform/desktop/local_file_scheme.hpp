#pragma once

// The local-file scheme that serves files to the page (thumbnails):
// kelvane-file://localhost/<percent-encoded full path>. Only regular files
// are served; the check comes before the file is opened, and the open does
// not wait, so a FIFO or a device named like an image never holds up the
// main thread.

#include "app/core/expected.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace kelvane::shell {

// The path a local-file URL names. The URL's query and fragment, if any,
// are not part of it.
Expected<std::filesystem::path, std::string> local_file_path_from_url(std::string_view url);

// An open regular file; owns its descriptor until released.
class LocalFile {
public:
    LocalFile(int fd, std::uint64_t size, std::string content_type)
        : fd_(fd), size_(size), content_type_(std::move(content_type)) {}
    LocalFile(LocalFile&& other) noexcept
        : fd_(std::exchange(other.fd_, -1)), size_(other.size_), content_type_(std::move(other.content_type_)) {}
    LocalFile& operator=(LocalFile&&) = delete;
    ~LocalFile();

    int fd() const { return fd_; }
    // Hands the descriptor to a new owner.
    int release() { return std::exchange(fd_, -1); }
    std::uint64_t size() const { return size_; }
    const std::string& content_type() const { return content_type_; }

private:
    int fd_;
    std::uint64_t size_;
    std::string content_type_;
};

// Opens the file for reading when it is a regular file (a link to one
// counts); anything else is an error naming the path.
Expected<LocalFile, std::string> open_local_file(const std::filesystem::path& path);

// The Content-Type for a file name, by its extension without regard to
// ASCII case.
std::string_view content_type_for(const std::filesystem::path& path);

}  // namespace kelvane::shell
