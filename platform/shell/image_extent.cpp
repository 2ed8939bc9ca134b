/*
 * Finds where an image ends while its bytes arrive in pieces of any size, by walking the format's
 * structure without decoding pixels. The first twelve bytes are held back to pick the format, then
 * replayed through the same loop as the bytes after them. That loop passes over a counted run,
 * then gathers a short header, whose handler sets the next run and the next header. This state is
 * kept between calls, so a piece may break off at any byte, but pieces must be fed in order. Once
 * the end is found, later pieces are answered with zero.
 */
#include "platform/shell/image_extent.hpp"

#include <algorithm>
#include <cstring>

namespace kelvane::shell {

namespace {

// Enough for the longest mark tested: RIFF at 0 and WEBP at 8 to 11.
constexpr std::size_t kSniffSize = 12;
constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};

// Plain char may be signed; without the cast a byte such as 0xff would widen with all its high
// bits set and spoil the shifts below.
unsigned char byte_at(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

std::uint32_t big_endian_32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{byte_at(bytes, at)} << 24) | (std::uint32_t{byte_at(bytes, at + 1)} << 16) |
           (std::uint32_t{byte_at(bytes, at + 2)} << 8) | byte_at(bytes, at + 3);
}

std::uint32_t big_endian_16(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{byte_at(bytes, at)} << 8) | byte_at(bytes, at + 1);
}

std::uint32_t little_endian_32(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{byte_at(bytes, at + 3)} << 24) | (std::uint32_t{byte_at(bytes, at + 2)} << 16) |
           (std::uint32_t{byte_at(bytes, at + 1)} << 8) | byte_at(bytes, at);
}

std::uint32_t little_endian_16(std::string_view bytes, std::size_t at) {
    return (std::uint32_t{byte_at(bytes, at + 1)} << 8) | byte_at(bytes, at);
}

// The start-of-frame markers; 0xc4, 0xc8 and 0xcc in their range are not.
bool is_jpeg_frame(unsigned char marker) {
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// A GIF colour table of 2^(n+1) entries of three bytes, when its flag is set.
std::uint64_t gif_colour_table(unsigned char flags) { return (flags & 0x80) ? 3u << ((flags & 0x07) + 1) : 0; }

}  // namespace

// Gives nothing while the end is not found, else how many bytes of this piece belong to the image.
// For an image of 100 bytes in pieces of 64, the first call gives nothing and the second 100 - 64
// = 36.
std::optional<std::size_t> ImageExtent::feed(std::string_view bytes) {
    const std::uint64_t first = fed_;
    fed_ += bytes.size();
    if (ended_) return 0;
    if (format_ == Format::sniffing) {
        const std::size_t take = std::min(kSniffSize - sniff_.size(), bytes.size());
        sniff_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (sniff_.size() < kSniffSize) return std::nullopt;
        const std::string_view head = sniff_;
        if (head.starts_with(kPngSignature))
            start(Format::png);
        else if (head.starts_with("\xff\xd8\xff"))
            start(Format::jpeg);
        else if (head.starts_with("GIF87a") || head.starts_with("GIF89a"))
            start(Format::gif);
        else if (head.starts_with("BM"))
            start(Format::bmp);
        else if (head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
            start(Format::webp);
        else
            give_up();
        // The held bytes are not yet counted in consumed_, so the format's steps see them from
        // offset 0.
        consume(head);
    }
    consume(bytes);
    if (!ended_) return std::nullopt;
    // The end can lie in bytes held from an earlier piece: a WebP size of 0 ends at byte 8, so
    // with pieces of 10 bytes the second call has 8 consumed against 10 fed before it and gives 0.
    return static_cast<std::size_t>(consumed_ > first ? consumed_ - first : 0);
}

void ImageExtent::start(Format format) {
    format_ = format;
    switch (format) {
        case Format::png: expect(Step::png_signature, kPngSignature.size()); break;
        case Format::jpeg: expect(Step::jpeg_start, 2); break;
        case Format::gif: expect(Step::gif_header, 13); break;
        // The file header and the DIB header's size, width and height of its
        // oldest form; a longer form is read on from there.
        case Format::bmp: expect(Step::bmp_header, 26); break;
        case Format::webp: {
            // A RIFF chunk is padded to an even size.
            const std::uint64_t size = little_endian_32(sniff_, 4);
            // The size leaves out the eight bytes up to and including itself: a size of 5 gives 8
            // + 5 + 1 = 14.
            end_after(8 + size + (size & 1));
            break;
        }
        case Format::sniffing:
        case Format::unknown: break;
    }
}

// The skip is worked off before the next header is gathered, so a handler can set skip_ for the
// data behind its own header and name the following step at once.
void ImageExtent::consume(std::string_view bytes) {
    for (;;) {
        if (ended_ || format_ == Format::unknown) return;
        if (skip_ > 0) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, bytes.size()));
            advance(bytes, take);
            skip_ -= take;
            if (skip_ > 0) return;
        }
        // Tested before the check for empty input, so an image that ends on a piece's last byte is
        // reported with that piece.
        if (ending_) {
            ended_ = true;
            return;
        }
        if (bytes.empty()) return;
        if (step_ == Step::jpeg_scan) {
            scan_jpeg(bytes);
            continue;
        }
        const std::size_t take = std::min(wanted_ - header_.size(), bytes.size());
        header_.append(bytes.substr(0, take));
        advance(bytes, take);
        // A handler that leaves header_ shorter than wanted_ gets more bytes for the same step;
        // JPEG fill bytes and longer BMP headers rely on this.
        if (header_.size() == wanted_) on_header();
    }
}

void ImageExtent::advance(std::string_view& bytes, std::size_t count) {
    bytes.remove_prefix(count);
    consumed_ += count;
}

// Leaves skip_ alone. It clears header_, which the handlers view, so they must read their values
// before calling it.
void ImageExtent::expect(Step step, std::size_t count) {
    step_ = step;
    wanted_ = count;
    header_.clear();
}

// The count runs from the bytes consumed so far. Zero is valid: the loop then ends without needing
// more input.
void ImageExtent::end_after(std::uint64_t count) {
    skip_ = count;
    ending_ = true;
}

void ImageExtent::on_header() {
    const std::string_view h = header_;
    switch (step_) {
        case Step::png_signature:
            if (h != kPngSignature) return give_up();
            return expect(Step::png_chunk, 8);
        case Step::png_chunk: {
            // Length, type, then the data and a four-byte check value.
            const std::uint32_t length = big_endian_32(h, 0);
            if (length > 0x7fffffffu) return give_up();
            // The end chunk's data and check value still belong to the image: with its usual
            // length of 0, four more bytes.
            if (h.substr(4, 4) == "IEND") return end_after(std::uint64_t{length} + 4);
            skip_ = std::uint64_t{length} + 4;
            return expect(Step::png_chunk, 8);
        }
        case Step::jpeg_start:
            if (byte_at(h, 0) != 0xff || byte_at(h, 1) != 0xd8) return give_up();
            return expect(Step::jpeg_marker, 2);
        case Step::jpeg_marker:
            if (byte_at(h, 0) != 0xff) return give_up();
            if (byte_at(h, 1) == 0xff) {  // a fill byte before the marker
                // Keeps the second 0xff as the possible start of a marker; wanted_ stays 2, so ff
                // ff d9 is read as ff d9.
                header_.erase(0, 1);
                return;
            }
            return on_jpeg_marker(byte_at(h, 1));
        case Step::jpeg_length: {
            // Only the first frame or scan marker is kept. A scan with no frame before it leaves
            // 0xda, which jpeg_progressive treats as not known.
            if (jpeg_coding_ == 0 && (is_jpeg_frame(jpeg_marker_) || jpeg_marker_ == 0xda)) jpeg_coding_ = jpeg_marker_;
            const std::uint32_t length = big_endian_16(h, 0);
            if (length < 2) return give_up();
            // The length counts its own two bytes: 16 leaves 14 to skip.
            skip_ = length - 2;
            if (jpeg_marker_ != 0xda) return expect(Step::jpeg_marker, 2);
            expect(Step::jpeg_scan, 0);
            scan_marker_ = false;
            return;
        }
        case Step::jpeg_scan: return;
        case Step::gif_header:
            if (!h.starts_with("GIF87a") && !h.starts_with("GIF89a")) return give_up();
            // Flags of 0xf7 have the top bit set and 7 in the low three, so the table takes 3 << 8
            // = 768 bytes.
            skip_ = gif_colour_table(byte_at(h, 10));
            return expect(Step::gif_block, 1);
        case Step::gif_block:
            switch (byte_at(h, 0)) {
                case 0x21: return expect(Step::gif_extension_label, 1);
                case 0x2c: return expect(Step::gif_image_descriptor, 9);
                case 0x3b: return end_after(0);  // the trailer
                default: return give_up();
            }
        // The label's value does not matter, as the content is a chain of sub-blocks either way.
        case Step::gif_extension_label: return expect(Step::gif_sub_block, 1);
        case Step::gif_image_descriptor:
            skip_ = gif_colour_table(byte_at(h, 8));
            return expect(Step::gif_lzw_size, 1);
        case Step::gif_lzw_size: return expect(Step::gif_sub_block, 1);
        case Step::gif_sub_block:
            // Data comes in blocks of up to 255 bytes, each after its size;
            // a size of 0 ends them.
            skip_ = byte_at(h, 0);
            return expect(skip_ == 0 ? Step::gif_block : Step::gif_sub_block, 1);
        case Step::bmp_header: return on_bmp_header();
    }
}

void ImageExtent::on_jpeg_marker(unsigned char marker) {
    if (marker == 0xd9) return end_after(0);  // end of image
    // Markers that stand alone: restarts and TEM.
    if ((marker >= 0xd0 && marker <= 0xd7) || marker == 0x01) return expect(Step::jpeg_marker, 2);
    if (marker == 0xd8 || marker == 0x00) return give_up();
    // Every other marker carries a length; after a scan's header comes its
    // entropy-coded data.
    jpeg_marker_ = marker;
    expect(Step::jpeg_length, 2);
}

bool ImageExtent::jpeg_progressive() const {
    if (!is_jpeg_frame(jpeg_coding_)) return true;  // not known
    return jpeg_coding_ == 0xc2 || jpeg_coding_ == 0xc6 || jpeg_coding_ == 0xca || jpeg_coding_ == 0xce;
}

// scan_marker_ remembers that the last byte was 0xff, so a marker split between two pieces is
// still recognised.
void ImageExtent::scan_jpeg(std::string_view& bytes) {
    while (!bytes.empty()) {
        if (scan_marker_) {
            const unsigned char next = byte_at(bytes, 0);
            advance(bytes, 1);
            // A stuffed zero, a restart or a fill byte: the data goes on.
            if (next == 0x00 || (next >= 0xd0 && next <= 0xd7)) {
                scan_marker_ = false;
            } else if (next != 0xff) {
                scan_marker_ = false;
                // This sets another step, which takes the loop in consume out of the scan; a later
                // scan header leads back here.
                return on_jpeg_marker(next);
            }
            continue;
        }
        const void* found = std::memchr(bytes.data(), 0xff, bytes.size());
        if (!found) return advance(bytes, bytes.size());
        advance(bytes, static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data()) + 1);
        scan_marker_ = true;
    }
}

void ImageExtent::on_bmp_header() {
    const std::string_view h = header_;
    const std::uint32_t header_size = little_endian_32(h, 14);
    if (header_size >= 40 && h.size() < 38) {
        // The 26 bytes gathered stay, and 12 more join them before this method runs again from the
        // top.
        wanted_ = 38;  // on to the compression and the image size
        return;
    }
    const std::uint64_t file_size = little_endian_32(h, 2);
    const std::uint64_t pixels_at = little_endian_32(h, 10);
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    std::uint32_t depth = 0;
    std::uint32_t compression = 0;
    std::uint64_t image_size = 0;
    if (header_size == 12) {
        width = little_endian_16(h, 18);
        rows = little_endian_16(h, 20);
        depth = little_endian_16(h, 24);
    } else if (header_size >= 40) {
        const auto signed_width = static_cast<std::int32_t>(little_endian_32(h, 18));
        const auto signed_height = static_cast<std::int32_t>(little_endian_32(h, 22));
        // A width of zero or less becomes 0, which rules out the row formula below.
        width = signed_width > 0 ? static_cast<std::uint64_t>(signed_width) : 0;
        // A negative height stores the rows from the top down.
        rows = signed_height < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(signed_height))
                                 : static_cast<std::uint64_t>(signed_height);
        depth = little_endian_16(h, 28);
        compression = little_endian_32(h, 30);
        image_size = little_endian_32(h, 34);
    } else {
        return give_up();
    }
    // Uncompressed rows (with or without bit masks) are padded to four bytes;
    // run-length data is as long as the header says. Anything else is only
    // bounded by the size the file header gives.
    std::uint64_t end = 0;
    const bool plain = compression == 0 || compression == 3 || compression == 6;
    const bool known_depth = depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
    if (plain && known_depth && width > 0) {
        // Three pixels of 24 bits take (72 + 31) / 32 * 4 = 12 bytes a row, so two rows starting
        // at 54 end at 78. Even the largest width, height and depth fit in 64 bits.
        end = pixels_at + (width * depth + 31) / 32 * 4 * rows;
    } else if ((compression == 1 || compression == 2) && image_size > 0) {
        end = pixels_at + image_size;
    } else {
        end = file_size;
    }
    if (end < consumed_) return give_up();
    // The end counts from the image's start, the skip from here: 78 with 38 consumed leaves 40.
    end_after(end - consumed_);
}

}  // namespace kelvane::shell
