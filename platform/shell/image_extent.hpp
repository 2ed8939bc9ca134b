#pragma once

// Where the image inside a file ends, found from the file's bytes as they
// are read, for the picture types the program lists: PNG (its IEND chunk),
// JPEG (the end-of-image marker of the main picture), GIF (its trailer),
// BMP (the pixel rows its header declares) and WebP (the size in its RIFF
// header). The image loaders take any bytes that follow the end without
// complaint and never say that the picture is whole, so a reader that did
// not stop there would read a tail of any length (a picture followed by
// gigabytes of zeros) before the thumbnail is made.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::shell {

class ImageExtent {
public:
    // Takes the file's next bytes, the first call the file's first bytes.
    // Once the image's end lies among them, gives how many of them still
    // belong to the image (from 0 up to all of them); before that, and for
    // ever for a type it does not know or a structure it cannot follow,
    // nothing: then the whole file is the image.
    std::optional<std::size_t> feed(std::string_view bytes);

    // Whether a JPEG is progressive, from the first frame header among the
    // bytes fed so far, read once its length is in: the decoder then keeps
    // every coefficient of the full-size image, whatever size it is asked
    // for. Until a frame header is read, when a scan comes before any, or
    // when the markers before it make no sense (or the file is no JPEG),
    // the answer is yes, the costlier case.
    bool jpeg_progressive() const;

private:
    enum class Format { sniffing, png, jpeg, gif, bmp, webp, unknown };
    enum class Step {
        png_signature,
        png_chunk,
        jpeg_start,
        jpeg_marker,
        jpeg_length,
        jpeg_scan,
        gif_header,
        gif_block,
        gif_extension_label,
        gif_image_descriptor,
        gif_lzw_size,
        gif_sub_block,
        bmp_header,
    };

    void start(Format format);
    // Follows the picture's structure through these bytes, up to its end.
    void consume(std::string_view bytes);
    // Reads the header bytes collected for the current step.
    void on_header();
    void on_jpeg_marker(unsigned char marker);
    void on_bmp_header();
    // Passes over entropy-coded data up to the marker that ends it.
    void scan_jpeg(std::string_view& bytes);
    void advance(std::string_view& bytes, std::size_t count);
    void expect(Step step, std::size_t count);
    // The image ends `count` bytes after what is consumed so far.
    void end_after(std::uint64_t count);
    void give_up() { format_ = Format::unknown; }

    Format format_ = Format::sniffing;
    std::string sniff_;            // the file's first bytes, which tell its type
    std::uint64_t fed_ = 0;        // bytes given to feed so far
    std::uint64_t consumed_ = 0;   // bytes of the file followed so far
    Step step_ = Step::png_signature;
    std::string header_;           // the bytes collected for on_header
    std::size_t wanted_ = 0;       // how many on_header needs
    std::uint64_t skip_ = 0;       // bytes of the image to pass over first
    bool ending_ = false;          // the image ends once skip_ is passed
    bool ended_ = false;
    unsigned char jpeg_marker_ = 0;  // the JPEG marker whose segment's length is being read
    // The first JPEG frame marker, or a scan marker before any, whose length
    // was read; 0 before either.
    unsigned char jpeg_coding_ = 0;
    bool scan_marker_ = false;     // a JPEG scan stopped on an 0xff byte
};

}  // namespace kelvane::shell
