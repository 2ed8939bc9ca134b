// Thumbnails of the local-file scheme, without a display: the width in the
// address, and what one request is answered with: the file itself, a small
// image decoded at the size asked for (upright, transparency kept), or an
// error for what cannot be decoded or must not be.

#include "platform/shell/image_extent.hpp"
#include "platform/shell/local_file_scheme.hpp"
#include "platform/shell/thumbnail.hpp"
#include "tests/shell/gtk_test_support.hpp"
#include "tests/shell/image_fixtures.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace kelvane;
using namespace kelvane::shell;
using namespace kelvane::testing_support;

// ----------------------------------------------------------- addresses --

TEST(ThumbnailAddress, ReadsTheWidthOfTheQuery) {
    struct Case {
        const char* query;
        int width;            // 0: no thumbnail asked for
        const char* error;    // refused with this text
    };
    const Case cases[] = {
        {"", 0, nullptr},
        {"?width=120", 120, nullptr},
        {"?width=16", 16, nullptr},
        {"?width=1024", 1024, nullptr},
        {"?width=0240", 240, nullptr},
        {"?x=1&width=180&y", 180, nullptr},
        {"?widths=5", 0, nullptr},
        {"?x=1", 0, nullptr},
        {"#width=5", 0, nullptr},
        {"?width=240#width=5", 240, nullptr},
        {"?width=15", 0, "refused thumbnail width \"15\": expected 16 to 1024"},
        {"?width=1025", 0, "refused thumbnail width \"1025\": expected 16 to 1024"},
        {"?width=0", 0, "refused thumbnail width \"0\": expected 16 to 1024"},
        {"?width=99999999999", 0, "refused thumbnail width \"99999999999\": expected 16 to 1024"},
        {"?width=", 0, "refused thumbnail width \"\": expected 16 to 1024"},
        {"?width=-120", 0, "refused thumbnail width \"-120\": expected 16 to 1024"},
        {"?width=1e2", 0, "refused thumbnail width \"1e2\": expected 16 to 1024"},
        {"?width=120.5", 0, "refused thumbnail width \"120.5\": expected 16 to 1024"},
        {"?width=%31%32%30", 0, "refused thumbnail width \"%31%32%30\": expected 16 to 1024"},
        {"?width=120&width=240", 0, "refused thumbnail width: given twice"},
    };
    for (const Case& c : cases) {
        const std::string url = std::string("kelvane-file://localhost/%2Ftmp%2Fa%3F.jpg") + c.query;
        SCOPED_TRACE(url);
        auto request = local_file_request_from_url(url);
        if (c.error) {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error(), c.error);
            continue;
        }
        ASSERT_TRUE(request) << request.error();
        EXPECT_EQ(request->path.native(), "/tmp/a?.jpg");
        EXPECT_EQ(request->width.value_or(0), c.width);
    }
    // The path's own errors come first.
    auto bad = local_file_request_from_url("kelvane-file://localhost/tmp?width=120");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "not a full path: tmp");
}

// -------------------------------------------------------------- images --

std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char byte : bytes) {
        crc ^= byte;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string big_endian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
            static_cast<char>(value)};
}

std::string png_chunk(const std::string& type_and_data) {
    return big_endian(static_cast<std::uint32_t>(type_and_data.size() - 4)) + type_and_data +
           big_endian(crc32(type_and_data));
}

// A PNG whose header declares this size, with a few bytes of pixel data:
// the decoder looks at the size once the pixels begin.
std::string png_declaring(std::uint32_t width, std::uint32_t height) {
    return std::string("\x89PNG\r\n\x1a\n", 8) +
           png_chunk("IHDR" + big_endian(width) + big_endian(height) + std::string("\x08\x06\0\0\0", 5)) +
           png_chunk("IDAT" + std::string("\x78\x9c\x01\x02\x03\x04", 6)) + png_chunk("IEND");
}

// The same JPEG with the size in its frame header replaced.
std::string jpeg_declaring(std::string jpeg, int width, int height) {
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (static_cast<unsigned char>(jpeg[i]) != 0xff) continue;
        const unsigned char marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (marker == 0xc0 || marker == 0xc2) {
            jpeg[i + 5] = static_cast<char>(height >> 8);
            jpeg[i + 6] = static_cast<char>(height & 0xff);
            jpeg[i + 7] = static_cast<char>(width >> 8);
            jpeg[i + 8] = static_cast<char>(width & 0xff);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header in the JPEG";
    return jpeg;
}


// The bytes of a literal that may hold zeros, without its terminator.
template <std::size_t N>
std::string literal_bytes(const char (&text)[N]) {
    return std::string(text, N - 1);
}

// The JPEG with a second, whole JPEG inside an APP1 block right after its
// start, as a camera stores a preview: its end-of-image marker is not the
// picture's.
std::string with_preview(const std::string& jpeg, const std::string& preview) {
    const std::string body = std::string("Exif\0\0", 6) + preview;
    const std::size_t length = body.size() + 2;
    const std::string app1 = std::string("\xff\xe1", 2) + static_cast<char>(length >> 8) +
                             static_cast<char>(length & 0xff) + body;
    return jpeg.substr(0, 2) + app1 + jpeg.substr(2);
}

class Thumbnails : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir;
        const fs::path dir = folder_->path();
        // A 4K wallpaper: green on the left quarter, blue elsewhere.
        auto wallpaper = new_pixbuf(3840, 2160, false);
        paint_halves(wallpaper.get(), 960, kGreen, kBlue);
        write_bytes(dir / "wallpaper.jpg", encoded(wallpaper.get(), "jpeg"));
        write_bytes(dir / "declares-huge.jpg", jpeg_declaring(read_bytes(dir / "wallpaper.jpg"), 65000, 65000));

        // A photo stored on its side: red on the left, blue on the right,
        // and an orientation that turns it a quarter clockwise.
        auto photo = new_pixbuf(400, 200, false);
        paint_halves(photo.get(), 200, kRed, kBlue);
        write_bytes(dir / "sideways.jpg", with_orientation(encoded(photo.get(), "jpeg"), 6));

        // Transparent on the left half.
        auto logo = new_pixbuf(640, 480, true);
        paint_halves(logo.get(), 320, kClear, kRed);
        write_bytes(dir / "logo.png", encoded(logo.get(), "png"));
        write_bytes(dir / "png named.JPG", encoded(logo.get(), "png"));

        auto small = new_pixbuf(64, 32, false);
        paint_halves(small.get(), 32, kRed, kBlue);
        write_bytes(dir / "small.png", encoded(small.get(), "png"));
        write_bytes(dir / "small.bmp", encoded(small.get(), "bmp"));
        // One white pixel, transparent: the smallest GIF there is.
        write_bytes(dir / "dot.gif", std::string("GIF89a\x01\0\x01\0\x80\0\0\xff\xff\xff\0\0\0!\xf9\x04\x01\0\0\0\0"
                                                 ",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;",
                                                 43));

        auto landscape = new_pixbuf(800, 600, false);
        paint_halves(landscape.get(), 400, kRed, kBlue);
        write_bytes(dir / "view.webp", encoded(landscape.get(), "webp"));

        // Progressive and animated pictures come from the image tools.
        for (const std::vector<std::string>& argv : {
                 std::vector<std::string>{"convert", "-size", "64x48", "xc:#dc1414", "-interlace", "JPEG",
                                          (dir / "progressive.jpg").string()},
                 std::vector<std::string>{"convert", "-delay", "10", "-size", "32x32", "xc:red", "xc:blue", "-loop",
                                          "0", (dir / "moving.webp").string()},
             }) {
            const CommandResult made = run_command(argv, {});
            ASSERT_EQ(made.code, 0) << argv.back() << ": " << made.err;
        }
        // Structures the end of an image is found through: an EXIF preview
        // that is a whole JPEG of its own, interlaced rows, frames, run-length
        // and bit-mask rows, and a type that is not followed at all.
        write_bytes(dir / "preview.jpg", with_preview(read_bytes(dir / "sideways.jpg"), read_bytes(dir / "progressive.jpg")));
        for (const std::vector<std::string>& argv : {
                 std::vector<std::string>{"convert", "-size", "40x30", "xc:#dc1414", "-interlace", "PNG",
                                          (dir / "interlaced.png").string()},
                 std::vector<std::string>{"convert", "-delay", "10", "-size", "16x16", "xc:red", "xc:blue", "-loop",
                                          "0", (dir / "moving.gif").string()},
                 std::vector<std::string>{"convert", "-size", "20x10", "xc:red", "-colors", "2", "-compress", "RLE",
                                          "BMP3:" + (dir / "run-length.bmp").string()},
                 std::vector<std::string>{"convert", "-size", "20x10", "xc:rgba(220,20,20,0.5)",
                                          (dir / "masks.bmp").string()},
             }) {
            const CommandResult made = run_command(argv, {});
            ASSERT_EQ(made.code, 0) << argv.back() << ": " << made.err;
        }
        write_bytes(dir / "small.tiff", encoded(small.get(), "tiff"));
        write_bytes(dir / "progressive-declares-huge.jpg",
                    jpeg_declaring(read_bytes(dir / "progressive.jpg"), 12000, 12000));
        write_bytes(dir / "declares-huge.png", png_declaring(100000, 100000));
        write_bytes(dir / "x.jpg", "this is a note, not a picture\n");
        write_bytes(dir / "empty.png", "");
        write_bytes(dir / "notes.txt", "plain text\n");
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static fs::path file(const char* name) { return folder_->path() / name; }

    static TempDir* folder_;
};

TempDir* Thumbnails::folder_ = nullptr;

Pixbuf decoded(const Thumbnail& thumbnail) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const auto* bytes = reinterpret_cast<const guchar*>(thumbnail.bytes.data());
    const gboolean written = gdk_pixbuf_loader_write(loader, bytes, thumbnail.bytes.size(), nullptr);
    const gboolean closed = written && gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    return Pixbuf(pixbuf, &g_object_unref);
}

// The colour at a point given as a fraction of the width and the height.
Rgba colour_at(GdkPixbuf* pixbuf, double fx, double fy) {
    const int x = static_cast<int>(fx * (gdk_pixbuf_get_width(pixbuf) - 1));
    const int y = static_cast<int>(fy * (gdk_pixbuf_get_height(pixbuf) - 1));
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    return {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : guchar(255)};
}

bool near(Rgba got, Rgba want) {
    const auto close = [](int a, int b) { return std::abs(a - b) <= 40; };
    return close(got.r, want.r) && close(got.g, want.g) && close(got.b, want.b) && close(got.a, want.a);
}

std::string shown(Rgba c) {
    return "rgba(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

TEST_F(Thumbnails, EachRequestGetsItsAnswer) {
    struct Probe {
        double x, y;
        Rgba colour;
    };
    struct Case {
        const char* name;
        std::optional<int> width;
        // A thumbnail: its type and size, and colours at points of it.
        const char* type;
        int width_out, height_out;
        std::vector<Probe> probes;
        // The file itself, unchanged (type then is its Content-Type).
        bool original;
        // Or an error that starts with this text.
        const char* error;
    };
    const Case cases[] = {
        // Decoded at the size shown, and still the same picture.
        {"wallpaper.jpg", 240, "image/jpeg", 240, 135, {{0.1, 0.5, kGreen}, {0.6, 0.5, kBlue}}, false, nullptr},
        {"wallpaper.jpg", 1024, "image/jpeg", 1024, 576, {{0.1, 0.5, kGreen}, {0.9, 0.5, kBlue}}, false, nullptr},
        // Upright: what was the left side is now the top.
        {"sideways.jpg", 100, "image/jpeg", 100, 200, {{0.5, 0.1, kRed}, {0.5, 0.9, kBlue}}, false, nullptr},
        {"sideways.jpg", 240, "image/jpeg", 200, 400, {{0.5, 0.1, kRed}, {0.5, 0.9, kBlue}}, false, nullptr},
        // Transparency kept in a PNG.
        {"logo.png", 120, "image/png", 120, 90, {{0.1, 0.5, kClear}, {0.9, 0.5, kRed}}, false, nullptr},
        // The file's content counts, not its name.
        {"png named.JPG", 64, "image/png", 64, 48, {{0.1, 0.5, kClear}, {0.9, 0.5, kRed}}, false, nullptr},
        {"view.webp", 200, "image/jpeg", 200, 150, {{0.1, 0.5, kRed}, {0.9, 0.5, kBlue}}, false, nullptr},
        {"progressive.jpg", 16, "image/jpeg", 16, 12, {{0.5, 0.5, kRed}}, false, nullptr},
        // Its loader would decode every frame at once: the web view gets the
        // file and decodes one frame at a time.
        {"moving.webp", 16, "image/webp", 0, 0, {}, true, nullptr},
        {"small.bmp", 16, "image/jpeg", 16, 8, {{0.1, 0.5, kRed}, {0.9, 0.5, kBlue}}, false, nullptr},
        {"dot.gif", 16, "image/png", 1, 1, {}, false, nullptr},
        // Never wider than the image.
        {"small.png", 240, "image/jpeg", 64, 32, {{0.1, 0.5, kRed}, {0.9, 0.5, kBlue}}, false, nullptr},
        // Without a width, the file itself.
        {"wallpaper.jpg", std::nullopt, "image/jpeg", 0, 0, {}, true, nullptr},
        {"x.jpg", std::nullopt, "image/jpeg", 0, 0, {}, true, nullptr},
        // A type that no loader reads is left to the web view.
        {"notes.txt", 120, "application/octet-stream", 0, 0, {}, true, nullptr},
        // What cannot be decoded is an error, like a missing file.
        {"x.jpg", 120, nullptr, 0, 0, {}, false, "cannot decode "},
        {"empty.png", 120, nullptr, 0, 0, {}, false, "cannot decode "},
        {"missing.jpg", 120, nullptr, 0, 0, {}, false, "cannot open "},
        // A header that would need gigabytes is refused before any pixel.
        {"declares-huge.png", 120, nullptr, 0, 0, {}, false, "refused to decode "},
        {"declares-huge.jpg", 120, nullptr, 0, 0, {}, false, "refused to decode "},
        {"progressive-declares-huge.jpg", 120, nullptr, 0, 0, {}, false, "refused to decode "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + (c.width ? std::to_string(*c.width) : "no width"));
        auto answer = answer_local_file({file(c.name), c.width});
        if (c.error) {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().starts_with(std::string(c.error) + file(c.name).string()))
                << answer.error();
            continue;
        }
        ASSERT_TRUE(answer) << answer.error();
        if (c.original) {
            auto* original = std::get_if<LocalFile>(&*answer);
            ASSERT_TRUE(original);
            EXPECT_EQ(original->content_type(), c.type);
            std::string bytes(original->size(), '\0');
            EXPECT_EQ(::pread(original->fd(), bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
            EXPECT_EQ(bytes, read_bytes(file(c.name)));
            continue;
        }
        auto* thumbnail = std::get_if<Thumbnail>(&*answer);
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->content_type, c.type);
        EXPECT_EQ(thumbnail->width, c.width_out);
        EXPECT_EQ(thumbnail->height, c.height_out);
        auto image = decoded(*thumbnail);
        ASSERT_TRUE(image) << "the thumbnail's bytes are no image";
        EXPECT_EQ(gdk_pixbuf_get_width(image.get()), c.width_out);
        EXPECT_EQ(gdk_pixbuf_get_height(image.get()), c.height_out);
        for (const Probe& p : c.probes) {
            const Rgba got = colour_at(image.get(), p.x, p.y);
            EXPECT_TRUE(near(got, p.colour)) << "at " << p.x << "," << p.y << ": " << shown(got);
        }
    }
}

TEST_F(Thumbnails, TheRefusedHeaderIsNamedInTheError) {
    const int fd = ::open(file("declares-huge.png").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto thumbnail = make_thumbnail(fd, "huge.png", 120);
    ::close(fd);
    ASSERT_FALSE(thumbnail);
    EXPECT_EQ(thumbnail.error(), "refused to decode huge.png: it declares 100000 by 100000 pixels");
}

// A baseline JPEG is decoded reduced, so its limit is what the reduced
// image holds; a progressive one keeps the coefficients of its full size.
TEST_F(Thumbnails, TheLimitCountsWhatTheDecoderHolds) {
    struct Case {
        const char* source;
        int width, height;
        bool refused;
    };
    const Case cases[] = {
        {"wallpaper.jpg", 65000, 65000, true},   // 8125 by 8125 after the eighth: more than the limit
        {"wallpaper.jpg", 30000, 30000, false},  // 3750 by 3750: within it, so decoding goes on
        {"wallpaper.jpg", 12000, 12000, false},
        {"progressive.jpg", 12000, 12000, true},
        {"progressive.jpg", 4000, 4000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " as " + std::to_string(c.width) + "x" + std::to_string(c.height));
        const fs::path path =
            folder_->path() / ("declares-" + std::to_string(c.width) + "-" + c.source);
        write_bytes(path, jpeg_declaring(read_bytes(file(c.source)), c.width, c.height));
        auto answer = answer_local_file({path, 120});
        if (c.refused) {
            ASSERT_FALSE(answer);
            EXPECT_TRUE(answer.error().starts_with("refused to decode ")) << answer.error();
        } else {
            EXPECT_TRUE(answer || !answer.error().starts_with("refused to decode ")) << answer.error();
        }
    }
}

// Where reading stops, for each way of cutting the file into reads: the
// tail after the image holds what a finder that looked for the end's bytes
// instead of following the structure would stop at.
TEST_F(Thumbnails, TheImagesEndIsFoundWhereItsStructureEnds) {
    struct Case {
        const char* name;
        bool ends;  // false: the whole file counts
    };
    const Case cases[] = {
        {"wallpaper.jpg", true},  {"progressive.jpg", true}, {"sideways.jpg", true},   {"preview.jpg", true},
        {"logo.png", true},       {"small.png", true},       {"interlaced.png", true}, {"dot.gif", true},
        {"moving.gif", true},     {"small.bmp", true},       {"run-length.bmp", true}, {"masks.bmp", true},
        {"view.webp", true},
        // A type it does not follow, and a picture cut short.
        {"small.tiff", false},    {"empty.png", false},      {"x.jpg", false},
    };
    const std::string tail = literal_bytes("\xff\xd9\0\0\0\0" "IEND\xae\x42\x60\x82;") + std::string(5000, '\0');
    for (const Case& c : cases) {
        const std::string image = read_bytes(file(c.name));
        for (const std::string& bytes : {image + tail, image.substr(0, image.size() / 2)}) {
            const bool whole = bytes.size() > image.size();
            for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, bytes.size()}) {
                SCOPED_TRACE(std::string(c.name) + (whole ? "" : " cut short") + " read " +
                             std::to_string(read_size) + " at a time");
                ImageExtent extent;
                std::optional<std::size_t> end;
                for (std::size_t at = 0; at < bytes.size() && !end; at += read_size) {
                    if (const auto within = extent.feed(std::string_view(bytes).substr(at, read_size)))
                        end = at + *within;
                }
                if (c.ends && whole) {
                    EXPECT_EQ(end, image.size());
                } else {
                    EXPECT_EQ(end, std::nullopt);
                }
            }
        }
    }
}

// Scan data as a JPEG encoder writes it: a stuffed zero after each 0xff of
// the data, restart markers between intervals, fill bytes before a marker.
TEST(ImageExtentJpeg, ScanDataEndsAtTheMarkerAfterIt) {
    // Start, an APP0 of two bytes, a restart interval.
    const std::string segments = literal_bytes("\xff\xd8\xff\xe0\x00\x04" "ab" "\xff\xdd\x00\x04\x00\x01");
    const std::string scan = literal_bytes("\xff\xda\x00\x03" "x" "\x12\xff\x00\x34\xff\xd0\x56\xff\xd7\x78");
    // A table between the scans of a progressive picture, then the next scan.
    const std::string second_scan = literal_bytes("\xff\xc4\x00\x02\xff\xda\x00\x02\x9a\xff\x00");
    const std::string image = segments + scan + second_scan + literal_bytes("\xff\xff\xff\xd9");
    for (const std::size_t read_size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, image.size() + 3}) {
        SCOPED_TRACE(read_size);
        const std::string bytes = image + "\xff\xd9tail";
        ImageExtent extent;
        std::optional<std::size_t> end;
        for (std::size_t at = 0; at < bytes.size() && !end; at += read_size) {
            if (const auto within = extent.feed(std::string_view(bytes).substr(at, read_size))) end = at + *within;
        }
        EXPECT_EQ(end, image.size());
    }
}

// A JPEG segment: its marker, its length, then what it holds.
std::string jpeg_segment(unsigned char marker, const std::string& body) {
    const std::size_t length = body.size() + 2;
    return std::string{'\xff', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xff)} +
           body;
}

// What a progressive decode holds is told by the first frame header, found
// by following the segments, for each way of cutting the bytes into two
// reads and for reads of one byte.
TEST(ImageExtentJpeg, TellsWhetherThePictureIsProgressive) {
    const std::string start = literal_bytes("\xff\xd8");
    const std::string app0 = jpeg_segment(0xe0, literal_bytes("JFIF\0\x01\x01\0\0\x01\0\x01\0\0"));
    // Precision, height, width, one component.
    const std::string frame_body = literal_bytes("\x08\x00\x10\x00\x10\x01\x01\x11\x00");
    const auto frame = [&](unsigned char marker) { return jpeg_segment(marker, frame_body); };
    const std::string tables = jpeg_segment(0xc4, literal_bytes("\x00\x01\x02")) +
                               jpeg_segment(0xdb, std::string(65, '\x01'));
    const std::string scan = jpeg_segment(0xda, literal_bytes("\x01\x01\x00\x00\x3f\x00")) +
                             literal_bytes("\x12\xff\x00\x34") + literal_bytes("\xff\xd9");
    // A camera's preview: a whole JPEG of its own inside APP1.
    const auto preview = [&](unsigned char marker) {
        return jpeg_segment(0xe1, literal_bytes("Exif\0\0") + start + frame(marker) + tables + scan);
    };
    struct Case {
        std::string name;
        std::string bytes;
        bool progressive;
    };
    std::vector<Case> cases;
    // Every frame type: only the progressive ones keep the full size.
    for (unsigned marker = 0xc0; marker <= 0xcf; ++marker) {
        if (marker == 0xc4 || marker == 0xc8 || marker == 0xcc) continue;
        const bool progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
        cases.push_back({"frame " + std::to_string(marker), start + app0 + frame(static_cast<unsigned char>(marker)) +
                                                                tables + scan,
                         progressive});
    }
    const std::vector<Case> more = {
        // Tables, arithmetic conditioning and JPG share the frames' range
        // but are no frame: the one after them counts.
        {"baseline after tables", start + tables + jpeg_segment(0xcc, "ab") + jpeg_segment(0xc8, "") +
                                      frame(0xc0) + scan,
         false},
        {"progressive after tables", start + tables + jpeg_segment(0xcc, "ab") + frame(0xc2) + scan, true},
        // Bytes inside a segment that look like a frame header are not one.
        {"baseline-looking APP1, progressive frame",
         start + jpeg_segment(0xe1, literal_bytes("Exif\0\0") + frame(0xc0)) + frame(0xc2) + scan, true},
        {"progressive-looking APP1, baseline frame",
         start + jpeg_segment(0xe1, literal_bytes("Exif\0\0") + frame(0xc2)) + frame(0xc0) + scan, false},
        {"progressive preview, baseline picture", start + preview(0xc2) + app0 + frame(0xc0) + tables + scan, false},
        {"baseline preview, progressive picture", start + preview(0xc0) + app0 + frame(0xc2) + tables + scan, true},
        // Fill bytes and markers without a length before the frame.
        {"fill bytes", start + app0 + literal_bytes("\xff\xff\xff") + frame(0xc0) + scan, false},
        {"markers without a length", start + app0 + literal_bytes("\xff\x01\xff\xd0\xff\xd7") + frame(0xc0) + scan,
         false},
        // The first frame counts.
        {"a second frame", start + app0 + frame(0xc0) + tables + frame(0xc2) + scan, false},
        {"a frame, then nonsense", start + app0 + frame(0xc0) + "nonsense" + frame(0xc2), false},
        {"a frame's marker and length, nothing more", start + app0 + literal_bytes("\xff\xc0\x00\x0b"), false},
        // Not known yet.
        {"no frame yet", start + app0 + tables, true},
        {"a frame's marker without its length", start + app0 + literal_bytes("\xff\xc0"), true},
        {"a frame's marker and half its length", start + app0 + literal_bytes("\xff\xc0\x00"), true},
        {"a scan before any frame", start + app0 + scan + frame(0xc0), true},
        // Not known ever: markers that make no sense before the frame, or
        // no JPEG.
        {"bytes between segments", start + app0 + "xy" + frame(0xc0) + scan, true},
        {"a length too short", start + app0 + literal_bytes("\xff\xe1\x00\x01") + frame(0xc0) + scan, true},
        {"no JPEG", png_declaring(16, 16), true},
        {"nothing", "", true},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string_view bytes = c.bytes;
        for (std::size_t split = 0; split <= bytes.size(); ++split) {
            ImageExtent extent;
            extent.feed(bytes.substr(0, split));
            extent.feed(bytes.substr(split));
            EXPECT_EQ(extent.jpeg_progressive(), c.progressive) << "cut at " << split;
        }
        ImageExtent extent;
        for (const char byte : bytes) extent.feed({&byte, 1});
        EXPECT_EQ(extent.jpeg_progressive(), c.progressive) << "one byte at a time";
    }
}

// A baseline picture counts as progressive until its frame header's length
// is read, and not from then on.
TEST(ImageExtentJpeg, TheFrameCountsOnceItsLengthIsRead) {
    const std::string before = literal_bytes("\xff\xd8") + jpeg_segment(0xe0, std::string(14, 'j'));
    const std::string bytes = before + jpeg_segment(0xc0, literal_bytes("\x08\x00\x10\x00\x10\x01\x01\x11\x00")) +
                              literal_bytes("\xff\xd9");
    ImageExtent extent;
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        extent.feed(std::string_view(bytes).substr(at, 1));
        EXPECT_EQ(extent.jpeg_progressive(), at + 1 < before.size() + 4) << "after " << at + 1 << " bytes";
    }
}

// The pictures the image tools write, fed as the thumbnailer reads them.
TEST_F(Thumbnails, TheEncodersFrameHeadersAreRead) {
    struct Case {
        const char* name;
        bool progressive;
    };
    const Case cases[] = {
        {"wallpaper.jpg", false},  {"sideways.jpg", false}, {"progressive.jpg", true},
        {"preview.jpg", false},    {"logo.png", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = read_bytes(file(c.name));
        for (const std::size_t read_size : {std::size_t{1}, std::size_t{7}, std::size_t{64 * 1024}}) {
            ImageExtent extent;
            for (std::size_t at = 0; at < bytes.size(); at += read_size)
                extent.feed(std::string_view(bytes).substr(at, read_size));
            EXPECT_EQ(extent.jpeg_progressive(), c.progressive) << "read " << read_size << " at a time";
        }
    }
}

// A picture followed by ten gigabytes of zeros (a sparse file, so nothing is
// written) gives the same thumbnail as the picture alone, and reading stops
// within one read of the picture's end.
TEST_F(Thumbnails, ReadingStopsAtTheImagesEnd) {
    constexpr off_t kTail = 10LL * 1024 * 1024 * 1024;
    constexpr off_t kOneRead = 64 * 1024;
    for (const char* name : {"small.png", "logo.png", "interlaced.png", "wallpaper.jpg", "progressive.jpg",
                             "preview.jpg", "dot.gif", "moving.gif", "small.bmp", "run-length.bmp", "view.webp"}) {
        SCOPED_TRACE(name);
        const fs::path padded = folder_->path() / (std::string("padded-") + name);
        fs::copy_file(file(name), padded, fs::copy_options::overwrite_existing);
        const auto size = static_cast<off_t>(fs::file_size(padded));
        ASSERT_EQ(::truncate(padded.c_str(), size + kTail), 0);

        const int plain_fd = ::open(file(name).c_str(), O_RDONLY | O_CLOEXEC);
        const int fd = ::open(padded.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(plain_fd, 0);
        ASSERT_GE(fd, 0);
        auto plain = make_thumbnail(plain_fd, name, 120);
        auto thumbnail = make_thumbnail(fd, name, 120);
        const off_t read_to = ::lseek(fd, 0, SEEK_CUR);
        ::close(plain_fd);
        ::close(fd);
        fs::remove(padded);
        ASSERT_TRUE(plain) << plain.error();
        ASSERT_TRUE(thumbnail) << thumbnail.error();
        EXPECT_EQ(thumbnail->bytes, plain->bytes);
        EXPECT_EQ(thumbnail->content_type, plain->content_type);
        EXPECT_LT(read_to, size + kOneRead);
    }
}

TEST(ThumbnailTypes, TheSixImageTypesHaveLoaders) {
    for (const char* type : {"image/jpeg", "image/png", "image/gif", "image/bmp", "image/webp"}) {
        SCOPED_TRACE(type);
        EXPECT_TRUE(thumbnail_type_supported(type));
    }
    EXPECT_FALSE(thumbnail_type_supported("application/octet-stream"));
    EXPECT_FALSE(thumbnail_type_supported(""));
}

}  // namespace
