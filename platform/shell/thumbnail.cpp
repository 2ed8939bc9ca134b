#include "platform/shell/thumbnail.hpp"

#include "platform/shell/image_extent.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <system_error>
#include <unistd.h>

namespace kelvane::shell {

namespace {

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;

std::string take_message(GError* error, const char* fallback) {
    std::string text = error && error->message ? error->message : fallback;
    if (error) g_error_free(error);
    return text;
}

// The JPEG decoder reduces by 1/2, 1/4 or 1/8 while it decodes, as far as
// the reduced image still covers the size asked for.
int jpeg_reduction(int width, int height, int wanted_width, int wanted_height) {
    int reduction = 1;
    for (int next = 2; next <= 8; next *= 2) {
        if ((width + next - 1) / next < wanted_width || (height + next - 1) / next < wanted_height) break;
        reduction = next;
    }
    return reduction;
}

bool is_jpeg_loader(GdkPixbufLoader* loader) {
    GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
    if (!format) return false;
    gchar* name = gdk_pixbuf_format_get_name(format);
    const bool jpeg = g_strcmp0(name, "jpeg") == 0;
    g_free(name);
    return jpeg;
}

struct Decode {
    explicit Decode(int width) : wanted_width(width) {}

    int wanted_width;
    // How many of the file's bytes were given to the loader until its size
    // is known, and whether a JPEG among them is progressive.
    std::size_t head_size = 0;
    bool progressive = true;
    bool prepared = false;
    bool refused = false;
    int declared_width = 0;
    int declared_height = 0;
};

// Called once the header is read, before any pixel is.
void on_size_prepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    Decode& decode = *static_cast<Decode*>(data);
    decode.prepared = true;
    decode.declared_width = width;
    decode.declared_height = height;
    // The orientation is known only once the image is decoded, and the
    // width asked for is the upright one: the shorter side gets it, which
    // covers either way round.
    int wanted_width = width;
    int wanted_height = height;
    const int shorter = std::min(width, height);
    if (shorter > decode.wanted_width) {
        const double scale = static_cast<double>(decode.wanted_width) / shorter;
        wanted_width = std::max(1, static_cast<int>(std::lround(width * scale)));
        wanted_height = std::max(1, static_cast<int>(std::lround(height * scale)));
    }
    // What the decode holds, in pixels of four bytes.
    long long held = static_cast<long long>(width) * height;
    if (width > 0 && height > 0 && is_jpeg_loader(loader)) {
        if (decode.progressive) {
            // Three components of two-byte coefficients at full size.
            held = held * 3 / 2;
        } else {
            const int reduction = jpeg_reduction(width, height, wanted_width, wanted_height);
            held = static_cast<long long>((width + reduction - 1) / reduction) *
                   ((height + reduction - 1) / reduction);
        }
    }
    if (width <= 0 || height <= 0 || held > kMaxDecodedPixels) {
        decode.refused = true;
        // A size of zero makes the loaders stop before they allocate.
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    if (wanted_width != width || wanted_height != height)
        gdk_pixbuf_loader_set_size(loader, wanted_width, wanted_height);
}

const std::set<std::string>& supported_types() {
    static const std::set<std::string> types = [] {
        std::set<std::string> found;
        GSList* formats = gdk_pixbuf_get_formats();
        for (GSList* f = formats; f; f = f->next) {
            auto* format = static_cast<GdkPixbufFormat*>(f->data);
            if (gdk_pixbuf_format_is_disabled(format)) continue;
            gchar** mime_types = gdk_pixbuf_format_get_mime_types(format);
            for (gchar** m = mime_types; m && *m; ++m) found.insert(*m);
            g_strfreev(mime_types);
        }
        g_slist_free(formats);
        return found;
    }();
    return types;
}

Expected<Thumbnail, std::string> encode(GdkPixbuf* pixbuf, const std::string& shown) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    // PNG keeps transparency; anything opaque is smaller as JPEG.
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const gboolean saved = alpha ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", &error, nullptr)
                                 : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality",
                                                             "90", nullptr);
    if (!saved) return unexpected("cannot encode the thumbnail of " + shown + ": " + take_message(error, "failed"));
    Thumbnail thumbnail{std::string(buffer, size), alpha ? "image/png" : "image/jpeg", gdk_pixbuf_get_width(pixbuf),
                        gdk_pixbuf_get_height(pixbuf)};
    g_free(buffer);
    return thumbnail;
}

}  // namespace

bool is_animated_webp(int fd) {
    // RIFF, its size, WEBP, then the extended header VP8X whose first flag
    // byte marks an animation.
    unsigned char head[21];
    ssize_t got;
    do {
        got = ::pread(fd, head, sizeof head, 0);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof head)) return false;
    return std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WEBPVP8X", 8) == 0 && (head[20] & 0x02) != 0;
}

bool thumbnail_type_supported(std::string_view content_type) {
    return supported_types().contains(std::string(content_type));
}

Expected<Thumbnail, std::string> make_thumbnail(int fd, const std::string& shown, int width) {
    if (width < 1) return unexpected("cannot make a thumbnail " + std::to_string(width) + " pixels wide");
    // The loader is chosen by the file's first bytes, so a picture saved
    // under another type's extension still shows.
    Loader loader(gdk_pixbuf_loader_new());
    Decode decode(width);
    g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size_prepared), &decode);

    const auto refused = [&] {
        return unexpected("refused to decode " + shown + ": it declares " + std::to_string(decode.declared_width) +
                          " by " + std::to_string(decode.declared_height) + " pixels");
    };
    // A loader closes itself when a write fails; closing it twice is an error.
    bool open = true;
    std::string failure;
    // Reading stops at the image's end: whatever follows it is not the
    // loader's, however long it is.
    ImageExtent extent;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failure = "cannot read " + shown + ": " + std::generic_category().message(errno);
            break;
        }
        if (got == 0) break;
        const std::optional<std::size_t> within = extent.feed({buffer, static_cast<std::size_t>(got)});
        const std::size_t used = within.value_or(static_cast<std::size_t>(got));
        // A JPEG's frame header is looked for in about the first megabyte,
        // enough for an EXIF block with a preview of a few hundred
        // kilobytes; past that the JPEG counts as progressive. The extent
        // has read these bytes before the loader, which may give its size
        // while it takes them.
        if (!decode.prepared && decode.head_size < 1024 * 1024) {
            decode.head_size += used;
            decode.progressive = extent.jpeg_progressive();
        }
        GError* error = nullptr;
        if (used > 0 &&
            !gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(buffer), used, &error)) {
            open = false;
            failure = "cannot decode " + shown + ": " + take_message(error, "unknown error");
            break;
        }
        if (decode.refused || within) break;
    }
    if (open) {
        GError* error = nullptr;
        const bool wanted = failure.empty() && !decode.refused;
        if (!gdk_pixbuf_loader_close(loader.get(), wanted ? &error : nullptr) && wanted)
            failure = "cannot decode " + shown + ": " + take_message(error, "unknown error");
    }
    if (decode.refused) return refused();
    if (!failure.empty()) return unexpected(std::move(failure));

    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (!decoded) return unexpected("cannot decode " + shown + ": no image in the file");
    Pixbuf upright(gdk_pixbuf_apply_embedded_orientation(decoded));
    if (!upright) return unexpected("cannot decode " + shown + ": out of memory");
    const int upright_width = gdk_pixbuf_get_width(upright.get());
    const int upright_height = gdk_pixbuf_get_height(upright.get());
    if (upright_width > width) {
        const int height = std::max(1, static_cast<int>(std::lround(static_cast<double>(upright_height) * width /
                                                                    upright_width)));
        Pixbuf scaled(gdk_pixbuf_scale_simple(upright.get(), width, height, GDK_INTERP_BILINEAR));
        if (!scaled) return unexpected("cannot scale " + shown + ": out of memory");
        return encode(scaled.get(), shown);
    }
    return encode(upright.get(), shown);
}

}  // namespace kelvane::shell
