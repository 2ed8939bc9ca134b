#pragma once

// The local-file scheme that serves files to the page (thumbnails):
// kelvane-file://localhost/<percent-encoded full path>, and with
// "?width=<pixels>" a thumbnail of the image at that width instead of the
// file itself. Only regular files are served; the check comes before the
// file is opened, and the open does not wait, so a FIFO or a device named
// like an image never holds up the main thread.

#include "base/expected.hpp"
#include "platform/shell/thumbnail.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace kelvane::shell {

// The path a local-file URL names. The URL's query and fragment, if any,
// are not part of it.
Expected<std::filesystem::path, std::string> local_file_path_from_url(std::string_view url);

// What one address asks for: the file, and a thumbnail width when its query
// holds "width=" (kMinThumbnailWidth to kMaxThumbnailWidth, decimal digits
// only; anything else in the query is not looked at).
struct LocalFileRequest {
    std::filesystem::path path;
    std::optional<int> width;
};
Expected<LocalFileRequest, std::string> local_file_request_from_url(std::string_view url);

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

// The answer to a request: the open file itself, or a thumbnail made of it.
// A thumbnail of a type that no installed loader reads, or of an animated
// WebP, is the file itself, which the web view may still know how to show.
using LocalFileAnswer = std::variant<LocalFile, Thumbnail>;

// Opens the file and, for a thumbnail, decodes it: slow for a large image,
// so the scheme calls it on a worker thread.
Expected<LocalFileAnswer, std::string> answer_local_file(const LocalFileRequest& request);

// The Content-Type for a file name, by its extension without regard to
// ASCII case.
std::string_view content_type_for(const std::filesystem::path& path);

}  // namespace kelvane::shell
