#pragma once

// Small images made in the tests: painted pixbufs, encoded in any type the
// installed loaders write, and a JPEG with an orientation in its EXIF block.

#include "tests/core/file_test_support.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kelvane::testing_support {

using Pixbuf = std::unique_ptr<GdkPixbuf, decltype(&g_object_unref)>;

inline Pixbuf new_pixbuf(int width, int height, bool alpha) {
    return Pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height), &g_object_unref);
}

struct Rgba {
    guchar r, g, b, a;
};

// Paints the left part of the image in one colour and the rest in another.
inline void paint_halves(GdkPixbuf* pixbuf, int split, Rgba left, Rgba right) {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(pixbuf); ++x) {
            const Rgba& c = x < split ? left : right;
            guchar* p = pixels + y * stride + x * channels;
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            if (channels == 4) p[3] = c.a;
        }
    }
}

inline std::string encoded(GdkPixbuf* pixbuf, const char* type) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr);
    EXPECT_TRUE(saved) << type << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    std::string bytes(buffer ? buffer : "", size);
    g_free(buffer);
    return bytes;
}

// An APP1 block right after the JPEG's start that says how the stored image
// is to be turned: orientation 6 is a quarter turn clockwise, as cameras
// write for a photo taken upright.
inline std::string with_orientation(const std::string& jpeg, unsigned char orientation) {
    const std::string tiff = std::string("MM\0*\0\0\0\x08", 8) +  // big-endian, first IFD at 8
                             std::string("\0\x01", 2) +               // one entry
                             std::string("\x01\x12\0\x03\0\0\0\x01", 8) + std::string(1, '\0') +
                             std::string(1, static_cast<char>(orientation)) + std::string(2, '\0') +
                             std::string(4, '\0');  // no next IFD
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    const std::size_t length = body.size() + 2;
    const std::string app1 = std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) +
                             static_cast<char>(length & 0xff) + body;
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

constexpr Rgba kRed{220, 20, 20, 255};
constexpr Rgba kBlue{20, 20, 220, 255};
constexpr Rgba kGreen{20, 200, 20, 255};
constexpr Rgba kClear{0, 0, 0, 0};

}  // namespace kelvane::testing_support
