#pragma once

// Pictures for the whole program's benchmarks to list, written as JPEG.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <vector>

namespace kelvane::bench_support {

// A wallpaper-like picture: smooth warm gradients with sensor-like noise,
// which is what gives a photograph its size at quality 90 (about 1 MB).
// The colours are warm throughout, so the screenshot can tell picture from
// page: the page has greys, white and a blue accent only. `variant` picks
// one of several such pictures.
inline bool write_wallpaper(const std::filesystem::path& path, int variant, int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf) return false;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::vector<double> red(width), green_x(width);
    for (int x = 0; x < width; ++x) {
        const double fx = static_cast<double>(x) / width;
        red[x] = 190 + 45 * std::sin(2 * M_PI * (1.3 * fx + 0.17 * variant));
        green_x[x] = 25 * std::sin(2 * M_PI * (2.1 * fx + 0.31 * variant));
    }
    std::uint32_t seed = 0x9e3779b9u * static_cast<std::uint32_t>(variant + 1);
    const auto noise = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int>((seed >> 24) % 13) - 6;
    };
    const auto clamp = [](double v) { return static_cast<guchar>(std::clamp(v, 0.0, 255.0)); };
    for (int y = 0; y < height; ++y) {
        const double fy = static_cast<double>(y) / height;
        const double green_y = 80 + 55 * fy;
        const double blue = 25 + 15 * std::cos(2 * M_PI * (1.1 * fy + 0.23 * variant));
        guchar* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = clamp(red[x] + noise());
            row[3 * x + 1] = clamp(green_y + green_x[x] + noise());
            row[3 * x + 2] = clamp(blue + noise());
        }
    }
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", &error, "quality", "90", nullptr);
    if (error) {
        std::cerr << "saving " << path << ": " << error->message << "\n";
        g_error_free(error);
    }
    g_object_unref(pixbuf);
    return saved;
}

}  // namespace kelvane::bench_support
