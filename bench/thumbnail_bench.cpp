// One thumbnail of a 4K wallpaper, as a worker thread of the local-file
// scheme makes it: read, decoded at the size asked for, turned upright and
// encoded again. A thousand of them load on a few workers, so a JPEG has
// to cost milliseconds, not the tens a decode at full size would.

#include "platform/shell/thumbnail.hpp"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;

// Smooth colour ramps with a little noise: about 1 MB as JPEG, as a photo
// of this size would be.
GdkPixbuf* wallpaper(bool alpha) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, kWidth, kHeight);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::uint32_t noise = 1;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            guchar* p = pixels + y * stride + x * channels;
            p[0] = static_cast<guchar>(x * 255 / kWidth + (noise >> 29));
            p[1] = static_cast<guchar>(y * 255 / kHeight + ((noise >> 26) & 7));
            p[2] = static_cast<guchar>((x + y) & 0xff);
            if (alpha) p[3] = static_cast<guchar>(128 + (x & 127));
        }
    }
    return pixbuf;
}

const fs::path& picture(const char* type, bool alpha) {
    static const fs::path folder = [] {
        fs::path f = fs::temp_directory_path() / "kelvane-bench-thumbnails";
        fs::create_directories(f);
        return f;
    }();
    static fs::path paths[2][2];
    fs::path& path = paths[std::string(type) == "png"][alpha];
    if (path.empty()) {
        path = folder / (std::string("wallpaper") + (alpha ? "-alpha." : ".") + (std::string(type) == "png" ? "png" : "jpg"));
        GdkPixbuf* pixbuf = wallpaper(alpha);
        gdk_pixbuf_save(pixbuf, path.c_str(), type, nullptr, nullptr);
        g_object_unref(pixbuf);
    }
    return path;
}

void thumbnail_of(benchmark::State& state, const char* type, bool alpha) {
    const fs::path& path = picture(type, alpha);
    const int width = static_cast<int>(state.range(0));
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        auto thumbnail = kelvane::shell::make_thumbnail(fd, path.string(), width);
        ::close(fd);
        if (!thumbnail) {
            state.SkipWithError(thumbnail.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(thumbnail->bytes.data());
    }
    state.counters["file_MB"] = static_cast<double>(fs::file_size(path)) / 1e6;
}

void BM_Jpeg4K(benchmark::State& state) { thumbnail_of(state, "jpeg", false); }
void BM_Png4K(benchmark::State& state) { thumbnail_of(state, "png", false); }
void BM_Png4KWithAlpha(benchmark::State& state) { thumbnail_of(state, "png", true); }

BENCHMARK(BM_Jpeg4K)->Arg(120)->Arg(240)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png4K)->Arg(120)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Png4KWithAlpha)->Arg(120)->Unit(benchmark::kMillisecond);

}  // namespace
