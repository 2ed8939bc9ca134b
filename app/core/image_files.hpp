#pragma once

// Collecting the image files a picked or dropped path stands for: the file
// itself when it is an image, or every image found by walking a folder.

#include <filesystem>
#include <vector>

namespace kelvane {

// Decided by the name alone: the extension, compared without regard to ASCII
// case, is one of jpg, jpeg, png, bmp, gif and webp.
bool is_image_file(const std::filesystem::path& path);

// The image files of a path, in walk order (depth first, in each folder's
// listing order); nothing is reported, whatever cannot be read adds nothing.
std::vector<std::filesystem::path> collect_image_files(const std::filesystem::path& path);

}  // namespace kelvane
