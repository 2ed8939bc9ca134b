#pragma once

// Thumbnails for the settings page, decoded at the size they are shown.
// A wallpaper is often a 4K image; decoded whole for a 120-pixel preview it
// costs the web view about 33 MB, so a list of a few hundred would exhaust
// the memory of an ordinary machine. The decoder is asked for the small size
// up front (the JPEG decoder then skips most of the work), and the result is
// encoded again as a small JPEG, or PNG where the image has transparency.
//
// Safe to call from any thread: it touches nothing of the toolkit but the
// image loaders.

#include "base/expected.hpp"

#include <string>
#include <string_view>

namespace kelvane::shell {

// The widths a page may ask for, in device pixels.
inline constexpr int kMinThumbnailWidth = 16;
inline constexpr int kMaxThumbnailWidth = 1024;

// The most pixels one decode may hold in memory at a time (192 MiB at four
// bytes a pixel; an 8K wallpaper is about 33 million). An image whose header
// declares more is refused before its pixels are read, so a crafted header
// cannot make the program allocate gigabytes. A baseline JPEG counts at the
// reduced size it is decoded at, a progressive one at one and a half times
// its full size (the decoder keeps all its coefficients).
inline constexpr long long kMaxDecodedPixels = 48ll * 1024 * 1024;

struct Thumbnail {
    std::string bytes;
    std::string content_type;
    int width = 0;
    int height = 0;
};

// Whether an installed image loader reads files of this Content-Type.
bool thumbnail_type_supported(std::string_view content_type);

// Whether the open file is an animated WebP. The loader decodes every frame
// of one up front, a cost no header check can bound, while the web view
// decodes the frames it shows one at a time: such a file is better served as
// it is.
bool is_animated_webp(int fd);

// Reads the image from the open descriptor (from where it stands to the
// image's end, which for a type it cannot follow is the file's end) and
// makes its thumbnail: upright by its embedded orientation, `width`
// pixels wide with its proportions kept, never wider than the image itself.
// `shown` names the file in the error.
Expected<Thumbnail, std::string> make_thumbnail(int fd, const std::string& shown, int width);

}  // namespace kelvane::shell
