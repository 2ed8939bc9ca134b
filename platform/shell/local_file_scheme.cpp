/*
 * Turns a local-file address into an open descriptor or a thumbnail. The address is parsed first,
 * the path by one function and the width in its query by another that builds on it; the request is
 * then answered by opening the file and, where a width was given and the type allows, decoding an
 * image from that same descriptor. Each step passes its error text up unchanged, and the opened
 * descriptor belongs to a LocalFile, so an early return closes it.
 */
#include "platform/shell/local_file_scheme.hpp"

#include "platform/shell/page_server.hpp"
#include "platform/paths/path_text.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace kelvane::shell {

namespace {

std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return text;
}

std::string system_message(int code) { return std::generic_category().message(code); }

}  // namespace

LocalFile::~LocalFile() {
    // After a move or a release the descriptor is -1, and its new owner closes it.
    if (fd_ >= 0) ::close(fd_);
}

Expected<std::filesystem::path, std::string> local_file_path_from_url(std::string_view url) {
    // The closing slash belongs to the prefix, not to the path, whose own leading slash must
    // follow it. So "%2Ftmp%2Fa.png" after the prefix names /tmp/a.png, while "tmp/a.png" decodes
    // to a relative path and is refused below.
    const std::string prefix = std::string(kLocalFileScheme) + "://localhost/";
    if (!url.starts_with(prefix)) return unexpected("not a local file address: " + std::string(url));
    std::string_view encoded = url.substr(prefix.size());
    // The page encodes '?' and '#' inside the path; a bare one starts the
    // query or the fragment.
    encoded = encoded.substr(0, encoded.find_first_of("?#"));
    // No illegal characters: only an encoded NUL or a broken escape fails.
    char* decoded = g_uri_unescape_string(std::string(encoded).c_str(), nullptr);
    if (!decoded) return unexpected("malformed local file address: " + std::string(url));
    std::string bytes(decoded);
    g_free(decoded);
    std::filesystem::path path(std::move(bytes));
    if (!path.is_absolute()) return unexpected("not a full path: " + platform::path_text_form(path));
    return path;
}

Expected<LocalFileRequest, std::string> local_file_request_from_url(std::string_view url) {
    auto path = local_file_path_from_url(url);
    if (!path) return unexpected(std::move(path).error());
    LocalFileRequest request{std::move(*path), std::nullopt};

    // The fragment goes first, so that a '?' inside it does not start a query.
    std::string_view query = url.substr(0, url.find('#'));
    const auto mark = query.find('?');
    if (mark == std::string_view::npos) return request;
    query.remove_prefix(mark + 1);
    while (!query.empty()) {
        const std::string_view pair = query.substr(0, query.find('&'));
        // Drops the pair and the '&' after it; the last pair has none, hence the minimum. From
        // "width=200&x=1" this takes 9 + 1 characters and leaves "x=1", from which it takes 3, not
        // 4.
        query.remove_prefix(std::min(query.size(), pair.size() + 1));
        if (!pair.starts_with("width=")) continue;
        const std::string_view digits = pair.substr(6);
        const auto refused = [&] {
            return unexpected("refused thumbnail width \"" + std::string(digits) + "\": expected " +
                              std::to_string(kMinThumbnailWidth) + " to " + std::to_string(kMaxThumbnailWidth));
        };
        // Once only: two widths leave it open which one was meant.
        if (request.width) return unexpected(std::string("refused thumbnail width: given twice"));
        // Four digits at most keep the sum below within 9999, so it cannot overflow; signs and
        // spaces are refused here too.
        if (digits.empty() || digits.size() > 4 ||
            digits.find_first_not_of("0123456789") != std::string_view::npos)
            return refused();
        int width = 0;
        for (char c : digits) width = width * 10 + (c - '0');
        if (width < kMinThumbnailWidth || width > kMaxThumbnailWidth) return refused();
        request.width = width;
    }
    return request;
}

Expected<LocalFile, std::string> open_local_file(const std::filesystem::path& path) {
    const std::string shown = platform::path_text_form(path);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return unexpected("cannot open " + shown + ": " + system_message(errno));
    if (!S_ISREG(info.st_mode)) return unexpected("not a regular file: " + shown);
    // O_NONBLOCK: should the name be swapped for a FIFO after the check,
    // the open still returns at once, and the second check refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return unexpected("cannot open " + shown + ": " + system_message(errno));
    LocalFile file(fd, 0, std::string(content_type_for(path)));
    // Asked of the descriptor, not the name, so type and size are those of the file really opened.
    if (::fstat(fd, &info) != 0) return unexpected("cannot open " + shown + ": " + system_message(errno));
    if (!S_ISREG(info.st_mode)) return unexpected("not a regular file: " + shown);
    // The size is known only now, so a second object takes over the descriptor; the first then
    // closes nothing.
    return LocalFile(file.release(), static_cast<std::uint64_t>(info.st_size), file.content_type());
}

Expected<LocalFileAnswer, std::string> answer_local_file(const LocalFileRequest& request) {
    auto file = open_local_file(request.path);
    if (!file) return unexpected(std::move(file).error());
    // The cheap tests come first: the file's contents are examined for animation only when a
    // thumbnail of a supported type was asked for.
    if (!request.width || !thumbnail_type_supported(file->content_type()) || is_animated_webp(file->fd()))
        return LocalFileAnswer(std::move(*file));
    auto thumbnail = make_thumbnail(file->fd(), platform::path_text_form(request.path), *request.width);
    if (!thumbnail) return unexpected(std::move(thumbnail).error());
    return LocalFileAnswer(std::move(*thumbnail));
}

std::string_view content_type_for(const std::filesystem::path& path) {
    // The extension includes its dot, and a name that is only ".png" has none, so it gets the
    // general type.
    const std::string extension = lower_ascii(path.extension().string());
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".gif") return "image/gif";
    if (extension == ".bmp") return "image/bmp";
    if (extension == ".webp") return "image/webp";
    if (extension == ".svg") return "image/svg+xml";
    if (extension == ".ico") return "image/x-icon";
    return "application/octet-stream";
}

}  // namespace kelvane::shell
