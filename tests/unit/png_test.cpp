/*
 * Checks the PNG decoder, the encoder and the row filters. Pictures come from fixture files, from
 * make_picture and from hand_made_png, which builds files in layouts chosen by the test, some of
 * them damaged. Decoding is checked as a whole picture, row by row and through the fast path
 * alone, with libspng as a reference; encoding by decoding again, by ImageMagick and by walking
 * the chunks. The filter tests compare the vector code with the scalar code, so what they cover
 * depends on the machine.
 */
#include "codec/png_decode.h"
#include "codec/png_encode.h"
#include "codec/png_fast_decode.h"
#include "codec/png_filter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <isa-l.h>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <spng.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <utility>

using namespace vm::codec;

namespace {

// png_decode_rows's rows, each put in its place: what png_decode_rgba gives. The size
// comes once, before any row.
vm::Result<RgbaImage> decode_by_rows(std::span<const uint8_t> png)
{
    // Both callbacks write to this one picture, so begin has to run before row: it allocates the
    // pixels that row copies into.
    RgbaImage image;
    bool begun = false;
    PngRows rows;
    rows.begin = [&](uint32_t width, uint32_t height) -> vm::Result<void> {
        if (std::exchange(begun, true))
            return vm::Error::from("the size came twice");
        // Filled with 0xEE and not with zeros, so a row that never arrives doesn't pass for black
        // or transparent pixels.
        image = RgbaImage{width, height, std::vector<uint8_t>(size_t(width) * height * 4, 0xEE)};
        return {};
    };
    // Places the row by y and not by arrival, so a row that is given twice simply replaces its
    // first copy.
    rows.row = [&](uint32_t y, const uint8_t* rgba) {
        std::copy(rgba, rgba + size_t(image.width) * 4,
                  image.pixels.begin() + ptrdiff_t(y) * image.width * 4);
    };
    // Returns early on an error, so a partly filled picture doesn't get out.
    TRY(png_decode_rows(png, rows));
    return image;
}

std::vector<uint8_t> read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    return {std::istreambuf_iterator<char>(in), {}};
}

std::filesystem::path fixture(const std::string& name)
{
    return std::filesystem::path(VM_TEST_FIXTURES) / "png" / name;
}

uint32_t be32(const uint8_t* p)
{
    // The top byte is widened to unsigned first; shifted by 24 as an int, a byte of 128 or more
    // would reach the sign bit.
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Pictures that each favour different filters, or none.
enum class Content { Noise, Flat, Gradient, Text, Transparent };

std::vector<uint8_t> make_picture(Content content, uint32_t width, uint32_t height)
{
    // Seeded from the size, so the same content and size give the same picture on every run.
    std::mt19937 random(width * 31 + height);
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = rgba.data() + (size_t(y) * width + x) * 4;
            switch (content) {
            case Content::Noise:
                for (int c = 0; c < 4; ++c)
                    p[c] = uint8_t(random());
                break;
            case Content::Flat:
                p[0] = 40, p[1] = 90, p[2] = 200, p[3] = 255;
                break;
            case Content::Gradient:
                p[0] = uint8_t(x * 3 + y), p[1] = uint8_t(y * 5), p[2] = uint8_t(x ^ y),
                p[3] = uint8_t(255 - x);
                break;
            case Content::Text: {
                // Blocks in cells of 9 x 14 pixels make up the strokes, with about one in 97 of
                // the other pixels inked at random. The generator is asked for that only where the
                // first two conditions fail.
                bool ink = (x % 9 < 2 && y % 14 < 10) || (y % 14 == 4 && x % 9 < 6) || (random() % 97 == 0);
                uint8_t v = ink ? uint8_t(20 + random() % 40) : 245;
                p[0] = p[1] = v, p[2] = uint8_t(v + (ink ? 0 : 3)), p[3] = 255;
                break;
            }
            case Content::Transparent:
                // Colour under zero alpha must survive: the alpha is straight.
                p[0] = uint8_t(x * 7), p[1] = uint8_t(y * 11), p[2] = uint8_t(random()),
                p[3] = (x + y) % 3 ? 0 : 128;
                break;
            }
        }
    }
    return rgba;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t height,
                            unsigned threads)
{
    auto png = png_encode_rgba(rgba.data(), width, height, {threads});
    EXPECT_FALSE(png.is_error()) << png.error().text;
    return png.is_error() ? std::vector<uint8_t>{} : png.release_value();
}

struct FixtureCase {
    const char* name;
    uint32_t width, height;
};

// A PNG written by hand, to reach what our encoder never writes: chosen row filters, RGB,
// the stream cut into many IDAT chunks, chunks around the data.
struct HandMadePng {
    // The tests fill this by position, so the order of the fields matters: {57, 31, 3, -1, 7} is
    // 57 x 31 RGB with the filters in turn and IDAT chunks of 7 bytes.
    uint32_t width = 1, height = 1;
    int channels = 4;
    int filter = -1;         // 0 to 4 for every row, -1 for each row in turn
    size_t idat_piece = 0;   // split the stream into IDAT chunks of this size, 0 for one chunk
    bool empty_idat = false; // a zero-length IDAT before and within the data
    bool ancillary = false;  // a text chunk before the data and a time chunk after it
    // ShortStream, LongStream and FilterType change the filtered rows before compression, so the
    // checksums still match and the fault is in the picture data alone. Adler changes the
    // compressed stream before the chunks are made, so the chunk CRCs still match. The two CRC
    // kinds change a finished chunk.
    enum class Damage { None, FirstIdatCrc, LastIdatCrc, Adler, ShortStream, LongStream, FilterType };
    Damage damage = Damage::None;
};

void append_be32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// The length counts the data alone, while the CRC covers type and data. That is why start is taken
// after the length is written and the CRC runs over size + 4 bytes.
void append_chunk(std::vector<uint8_t>& png, const char* type, const uint8_t* data, size_t size)
{
    append_be32(png, uint32_t(size));
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data, data + size);
    append_be32(png, crc32_gzip_refl(0, png.data() + start, size + 4));
}

// Takes whichever of left, above and upper left is nearest to a + b - c, with ties going to a,
// then b. For a = 10, b = 20, c = 12 the distances are 8, 2 and 6, so it gives 20.
uint8_t paeth_predictor(int a, int b, int c)
{
    int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return uint8_t(pa <= pb && pa <= pc ? a : (pb <= pc ? b : c));
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data)
{
    // Room to spare for data that doesn't compress, since the whole stream has to come out of a
    // single call.
    std::vector<uint8_t> out(data.size() + data.size() / 8 + 1024);
    auto stream = std::make_unique<isal_zstream>();
    isal_deflate_init(stream.get());
    // PNG wants the zlib wrapping, a header in front and an Adler-32 checksum at the end.
    // Damage::Adler counts on that checksum being the last bytes.
    stream->gzip_flag = IGZIP_ZLIB;
    // All the input is there at once. Without this flag the stream would stay open for more and
    // not reach ZSTATE_END, which is checked below.
    stream->end_of_stream = 1;
    stream->next_in = const_cast<uint8_t*>(data.data());
    stream->avail_in = uint32_t(data.size());
    stream->next_out = out.data();
    stream->avail_out = uint32_t(out.size());
    EXPECT_EQ(isal_deflate(stream.get()), COMP_OK);
    EXPECT_EQ(stream->internal_state.state, ZSTATE_END);
    out.resize(stream->total_out);
    return out;
}

// The picture's pixels as RGBA, and the PNG.
std::pair<std::vector<uint8_t>, std::vector<uint8_t>> hand_made_png(const HandMadePng& p)
{
    const auto rgba = make_picture(Content::Gradient, p.width, p.height);
    const size_t bpp = size_t(p.channels), row_bytes = p.width * bpp;
    std::vector<uint8_t> pixels(row_bytes * p.height), expected = rgba;
    for (size_t i = 0; i < size_t(p.width) * p.height; ++i) {
        std::copy_n(&rgba[i * 4], bpp, &pixels[i * bpp]);
        if (p.channels == 3)
            expected[i * 4 + 3] = 255;
    }
    std::vector<uint8_t> filtered;
    const std::vector<uint8_t> zeros(row_bytes);
    for (uint32_t y = 0; y < p.height; ++y) {
        const uint8_t* row = &pixels[y * row_bytes];
        const uint8_t* up = y > 0 ? row - row_bytes : zeros.data();
        // With -1 the rows run through types 0 to 4, so it takes at least five rows to reach all
        // of them.
        const int filter = p.filter >= 0 ? p.filter : int(y % 5);
        filtered.push_back(uint8_t(filter));
        for (size_t i = 0; i < row_bytes; ++i) {
            // Left, above and upper left are the same channel of a neighbouring pixel, hence the
            // steps of bpp. Left of the first pixel they count as 0.
            int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            // Indexed by filter type. The predictions use unfiltered bytes, which a decoder has
            // restored by the time it needs them.
            const int predictions[5] = {0, a, b, (a + b) / 2, paeth_predictor(a, b, c)};
            // Wraps modulo 256: a byte 5 predicted as 10 is stored as 251, and the decoder's 251 +
            // 10 = 261 wraps back to 5.
            filtered.push_back(uint8_t(row[i] - predictions[filter]));
        }
    }
    using Damage = HandMadePng::Damage;
    // Hits the type byte of the last row, so the rows before it are still good. In a 61 x 17 RGBA
    // picture a row is 1 + 244 bytes, and 4165 - 244 - 1 = 3920 = 16 x 245. PNG defines the types
    // 0 to 4.
    if (p.damage == Damage::FilterType)
        filtered[filtered.size() - row_bytes - 1] = 5;
    if (p.damage == Damage::ShortStream)
        filtered.resize(filtered.size() - 1);
    if (p.damage == Damage::LongStream)
        filtered.push_back(0);
    auto stream = zlib_compress(filtered);
    if (p.damage == Damage::Adler)
        stream.back() ^= 1;

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    append_be32(ihdr, p.width);
    append_be32(ihdr, p.height);
    // Bit depth 8, the colour type, then deflate, the standard filter set and no interlacing.
    ihdr.insert(ihdr.end(), {8, uint8_t(p.channels == 4 ? 6 : 2), 0, 0, 0});
    append_chunk(png, "IHDR", ihdr.data(), ihdr.size());
    if (p.ancillary) {
        // A tEXt chunk is keyword, zero byte, text. The size passed below leaves out the zero that
        // ends the literal but keeps the one in the middle.
        const char text[] = "Software\0canvas";
        append_chunk(png, "tEXt", reinterpret_cast<const uint8_t*>(text), sizeof text - 1);
    }
    if (p.empty_idat)
        append_chunk(png, "IDAT", nullptr, 0);
    // With 0 the step is the whole stream, so the loop runs once; a step of 0 would never end.
    const size_t piece = p.idat_piece ? p.idat_piece : stream.size();
    for (size_t at = 0; at < stream.size(); at += piece) {
        append_chunk(png, "IDAT", stream.data() + at, std::min(piece, stream.size() - at));
        const bool first = at == 0, last = at + piece >= stream.size();
        // The last byte of the file so far is the end of the CRC just written. This has to happen
        // before the empty chunk is added, or the damage would land in that one.
        if ((p.damage == Damage::FirstIdatCrc && first) || (p.damage == Damage::LastIdatCrc && last))
            png.back() ^= 1;
        if (p.empty_idat && first)
            append_chunk(png, "IDAT", nullptr, 0);
    }
    if (p.ancillary) {
        const uint8_t time[7] = {0x07, 0xE9, 1, 2, 3, 4, 5};
        append_chunk(png, "tIME", time, sizeof time);
    }
    append_chunk(png, "IEND", nullptr, 0);
    return {expected, png};
}

// What libspng alone makes of a file, as the decoder did before it had a fast path.
vm::Result<RgbaImage> libspng_decode(const std::vector<uint8_t>& png)
{
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), png.data(), png.size());
    // Zeroed, as is size, so a failed header still leaves a valid empty picture to construct
    // below. Each further call runs only if those before it succeeded, so err keeps the first
    // failure.
    spng_ihdr ihdr{};
    size_t size = 0;
    int err = spng_get_ihdr(ctx.get(), &ihdr);
    if (!err)
        err = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    RgbaImage image{ihdr.width, ihdr.height, std::vector<uint8_t>(size)};
    if (!err)
        err = spng_decode_image(ctx.get(), image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
    if (err)
        return vm::Error::from(spng_strerror(err));
    return image;
}

} // namespace

TEST(PngDecode, EveryColourTypeAndDepthDecodesToRgba8)
{
    // A width of 13 leaves the rows of the low bit depths ending within a byte: at 1 bit per
    // pixel, 2 bytes with 3 bits unused. The very small interlaced pictures have interlace passes
    // with no pixels at all.
    const FixtureCase cases[] = {
        {"gray1", 13, 7},
        {"gray2", 13, 7},
        {"gray4", 13, 7},
        {"gray8", 13, 7},
        {"gray16", 13, 7},
        {"gray8_trns", 13, 7},
        {"gray16_trns", 13, 7},
        {"rgb8", 13, 7},
        {"rgb16", 13, 7},
        {"rgb8_trns", 13, 7},
        {"palette1_trns", 13, 7},
        {"palette2_trns", 13, 7},
        {"palette4_trns", 13, 7},
        {"palette8_trns", 13, 7},
        {"gray_alpha8", 13, 7},
        {"gray_alpha16", 13, 7},
        {"rgba8", 13, 7},
        {"rgba16", 13, 7},
        {"gray1_interlaced", 13, 7},
        {"palette4_interlaced", 13, 7},
        {"rgb16_interlaced", 13, 7},
        {"rgba8_interlaced_1x1", 1, 1},
        {"rgba8_interlaced_3x2", 3, 2},
        {"rgba8_interlaced_13x7", 13, 7},
        {"rgba8_interlaced_33x17", 33, 17},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto image = png_decode_rgba(read_file(fixture(std::string(c.name) + ".png")));
        ASSERT_FALSE(image.is_error()) << image.error().text;
        EXPECT_EQ(image.value().width, c.width);
        EXPECT_EQ(image.value().height, c.height);
        EXPECT_EQ(image.value().pixels, read_file(fixture(std::string(c.name) + ".rgba")));
        auto by_rows = decode_by_rows(read_file(fixture(std::string(c.name) + ".png")));
        ASSERT_FALSE(by_rows.is_error()) << by_rows.error().text;
        EXPECT_EQ(by_rows.value().pixels, image.value().pixels);
    }
}

TEST(PngDecode, DamagedFilesGiveTheDecodersText)
{
    for (const char* name : {"truncated.png", "bad_crc.png"}) {
        auto image = png_decode_rgba(read_file(fixture(name)));
        ASSERT_TRUE(image.is_error()) << name;
        EXPECT_FALSE(image.error().text.empty()) << name;
    }
    const uint8_t signature_only[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(png_decode_rgba(signature_only).is_error());
}

TEST(PngDecode, RowsStopWhereTheReaderRefusesTheSize)
{
    const auto png = hand_made_png({13, 7, 4, -1}).second;
    int rows_seen = 0;
    PngRows rows;
    rows.begin = [](uint32_t width, uint32_t height) -> vm::Result<void> {
        EXPECT_EQ(width, 13u);
        EXPECT_EQ(height, 7u);
        // An error from begin has to come back unchanged as the decoder's own result, with no row
        // given.
        return vm::Error::from("no room for it");
    };
    rows.row = [&](uint32_t, const uint8_t*) { ++rows_seen; };
    auto decoded = png_decode_rows(png, rows);
    ASSERT_TRUE(decoded.is_error());
    EXPECT_EQ(decoded.error().text, "no room for it");
    EXPECT_EQ(rows_seen, 0);
}

TEST(PngDecode, RefusesAHugeHeaderBeforeDecoding)
{
    // 20000 x 20000 RGBA is 1.6 GB; the file itself is a few dozen bytes.
    auto image = png_decode_rgba(read_file(fixture("huge_header.png")));
    ASSERT_TRUE(image.is_error());
    EXPECT_EQ(image.error().text, "image too large: 20000 x 20000 pixels need more than 512 MiB to decode");
}

TEST(PngDecode, FastPathMatchesLibspngForEveryFilterAndLayout)
{
    struct Case {
        const char* name;
        HandMadePng png;
    };
    // 37 RGBA pixels make 148 bytes and 37 RGB pixels 111, neither a multiple of 16, so code
    // working in vectors has to deal with a tail. The one-pixel pictures have no neighbours to
    // predict from.
    const Case cases[] = {
        {"1x1 RGBA", {1, 1, 4, -1}},
        {"None", {37, 9, 4, 0}},
        {"Sub", {37, 9, 4, 1}},
        {"Up", {37, 9, 4, 2}},
        {"Average", {37, 9, 4, 3}},
        {"Paeth", {37, 9, 4, 4}},
        {"RGB None", {37, 9, 3, 0}},
        {"RGB Sub", {37, 9, 3, 1}},
        {"RGB Up", {37, 9, 3, 2}},
        {"RGB Average", {37, 9, 3, 3}},
        {"RGB Paeth", {37, 9, 3, 4}},
        {"1x1 RGB", {1, 1, 3, -1}},
        {"3x5 each filter in turn", {3, 5, 4, -1}},
        {"3x5 RGB each filter in turn", {3, 5, 3, -1}},
        // Wide rows: one row per batch of inflated data.
        {"4097x3", {4097, 3, 4, -1}},
        {"4097x3 RGB", {4097, 3, 3, -1}},
        // Batches that end mid-picture, the last one short.
        {"601x407", {601, 407, 4, -1}},
        {"601x407 RGB", {601, 407, 3, -1}},
        {"1-byte IDAT chunks after the first", {23, 11, 4, -1, 2}},
        {"7-byte IDAT chunks", {57, 31, 3, -1, 7}},
        {"zero-length IDAT chunks", {13, 7, 4, -1, 0, true}},
        {"ancillary chunks before and after the data", {13, 7, 4, -1, 0, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto [expected, png] = hand_made_png(c.png);
        // Checks the hand-made file first: if libspng doesn't read the expected pixels, the
        // builder is at fault and not the decoder.
        auto reference = libspng_decode(png);
        ASSERT_FALSE(reference.is_error()) << reference.error().text;
        ASSERT_TRUE(reference.value().pixels == expected);
        // Called directly and required to succeed, because png_decode_rgba could fall back to
        // libspng and hide that the fast path gave up.
        auto fast = png_decode_fast(png);
        ASSERT_TRUE(fast.has_value());
        EXPECT_EQ(fast->width, c.png.width);
        EXPECT_EQ(fast->height, c.png.height);
        EXPECT_TRUE(fast->pixels == expected);
        auto decoded = png_decode_rgba(png);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().text;
        EXPECT_TRUE(decoded.value().pixels == expected);
        auto by_rows = decode_by_rows(png);
        ASSERT_FALSE(by_rows.is_error()) << by_rows.error().text;
        EXPECT_TRUE(by_rows.value().pixels == expected);
    }
}

TEST(PngDecode, WhatTheFastPathFindsFaultWithGetsLibspngsAnswer)
{
    // Damage to pictures the fast path would otherwise take. The answer must be libspng's,
    // text for text, and where libspng lets the damage pass, its pixels.
    using Damage = HandMadePng::Damage;
    struct Case {
        const char* name;
        Damage damage;
        size_t idat_piece;
        const char* text; // libspng's error, or null where it decodes the file
    };
    const Case cases[] = {
        {"CRC of the first of many IDAT chunks", Damage::FirstIdatCrc, 64, "invalid chunk checksum"},
        {"Adler-32", Damage::Adler, 0, "IDAT stream error"},
        {"stream one byte short", Damage::ShortStream, 64, "IDAT stream too short"},
        {"unknown filter type", Damage::FilterType, 0, "invalid scanline filter"},
        // libspng stops reading where the picture is complete.
        {"CRC of the last IDAT chunk", Damage::LastIdatCrc, 64, nullptr},
        {"stream one byte long", Damage::LongStream, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Pieces of 64 bytes give many chunks, so the first and the last IDAT are different ones.
        HandMadePng layout{61, 17, 4, -1, c.idat_piece};
        layout.damage = c.damage;
        const auto png = hand_made_png(layout).second;
        // The fast path has to decline by giving nothing, also for damage that libspng lets pass;
        // the verdict is left to libspng.
        EXPECT_FALSE(png_decode_fast(png).has_value());
        auto decoded = png_decode_rgba(png);
        auto reference = libspng_decode(png);
        // Rows that the fast path gave before it found the fault come again from libspng.
        auto by_rows = decode_by_rows(png);
        if (c.text) {
            ASSERT_TRUE(decoded.is_error());
            EXPECT_EQ(decoded.error().text, c.text);
            ASSERT_TRUE(reference.is_error());
            EXPECT_EQ(reference.error().text, c.text);
            ASSERT_TRUE(by_rows.is_error());
            EXPECT_EQ(by_rows.error().text, c.text);
        } else {
            ASSERT_FALSE(decoded.is_error()) << decoded.error().text;
            ASSERT_FALSE(reference.is_error()) << reference.error().text;
            EXPECT_TRUE(decoded.value().pixels == reference.value().pixels);
            ASSERT_FALSE(by_rows.is_error()) << by_rows.error().text;
            EXPECT_TRUE(by_rows.value().pixels == reference.value().pixels);
        }
    }

    // A file cut anywhere gets the same answer from both.
    const auto png = hand_made_png({61, 17, 4, -1, 64}).second;
    // The cuts fall after the signature and the 25-byte IHDR chunk, at about the middle, 5 bytes
    // before the end of the last IDAT chunk, which takes its CRC and one byte of data, and within
    // the CRC of IEND.
    for (size_t size : {size_t(8 + 25), png.size() / 2, png.size() - 12 - 5, png.size() - 1}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> cut(png.begin(), png.begin() + size);
        auto decoded = png_decode_rgba(cut);
        auto reference = libspng_decode(cut);
        // Either outcome is accepted as long as both agree, since a cut near the end may still
        // leave a complete picture.
        ASSERT_EQ(decoded.is_error(), reference.is_error());
        if (decoded.is_error())
            EXPECT_EQ(decoded.error().text, reference.error().text);
        else
            EXPECT_TRUE(decoded.value().pixels == reference.value().pixels);
    }
}

TEST(PngEncode, WritesOnlyHeaderDataAndEndChunks)
{
    const auto rgba = make_picture(Content::Gradient, 5, 3);
    const auto png = encode(rgba, 5, 3, 1);
    // Signature, IHDR with its 13 bytes of data, and the 12 bytes that IDAT and IEND each take
    // even when empty.
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));

    std::vector<std::string> chunks;
    // Walks from chunk to chunk by their lengths. A chunk takes at least 12 bytes, for length,
    // type and CRC, so with fewer left there is nothing more to read.
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t length = be32(&png[at]);
        chunks.emplace_back(reinterpret_cast<const char*>(&png[at + 4]), 4);
        if (chunks.back() == "IHDR") {
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(be32(&png[at + 8]), 5u);
            EXPECT_EQ(be32(&png[at + 12]), 3u);
            const uint8_t depth_type_methods[] = {8, 6, 0, 0, 0};
            EXPECT_TRUE(std::equal(depth_type_methods, depth_type_methods + 5, &png[at + 16]));
        }
        at += 12 + length;
    }
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(PngEncode, RoundTripsExactlyAtOddSizesAndHardContent)
{
    struct Size {
        uint32_t width, height;
    };
    // Includes pictures with a single row, which can't be split by rows between two threads.
    const Size sizes[] = {{1, 1}, {3, 5}, {4097, 3}, {1, 64}, {257, 190}};
    const Content contents[] = {Content::Noise, Content::Flat, Content::Gradient, Content::Text,
                                Content::Transparent};
    for (Size size : sizes) {
        for (Content content : contents) {
            const auto rgba = make_picture(content, size.width, size.height);
            for (unsigned threads : {1u, 2u}) {
                SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " content " +
                             std::to_string(int(content)) + " threads " + std::to_string(threads));
                auto decoded = png_decode_rgba(encode(rgba, size.width, size.height, threads));
                ASSERT_FALSE(decoded.is_error()) << decoded.error().text;
                EXPECT_EQ(decoded.value().width, size.width);
                EXPECT_EQ(decoded.value().height, size.height);
                EXPECT_TRUE(decoded.value().pixels == rgba);
            }
        }
    }
}

TEST(PngEncode, ImageMagickReadsTheSamePixels)
{
    if (!std::filesystem::exists("/usr/bin/convert"))
        GTEST_SKIP() << "ImageMagick is not installed";
    struct Case {
        Content content;
        uint32_t width, height;
        unsigned threads;
    };
    const Case cases[] = {{Content::Gradient, 1, 1, 1},
                          {Content::Noise, 3, 5, 1},
                          {Content::Text, 601, 407, 2},
                          {Content::Transparent, 4097, 3, 1}};
    const auto dir = std::filesystem::temp_directory_path();
    for (const Case& c : cases) {
        const auto rgba = make_picture(c.content, c.width, c.height);
        // The process id keeps test processes that run side by side out of each other's files.
        const auto png_path = dir / ("vm_png_test_" + std::to_string(getpid()) + ".png");
        const auto raw_path = dir / ("vm_png_test_" + std::to_string(getpid()) + ".rgba");
        {
            const auto png = encode(rgba, c.width, c.height, c.threads);
            // The temporary stream closes at the end of this statement, so the file is complete
            // before convert reads it.
            std::ofstream(png_path, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), png.size());
        }
        // The png: and rgba: prefixes fix the formats whatever the file names are, and -depth 8
        // gives one byte per channel, the layout of make_picture.
        const std::string command =
            "/usr/bin/convert png:" + png_path.string() + " -depth 8 rgba:" + raw_path.string() + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(read_file(raw_path) == rgba) << c.width << "x" << c.height;
        std::filesystem::remove(png_path);
        std::filesystem::remove(raw_path);
    }
}

TEST(PngEncode, RefusesEmptyAndOversizedPicturesFromTheirSizeAlone)
{
    // The pixels are never read: one pixel stands in for every size.
    const uint8_t pixel[4] = {};
    struct Case {
        uint32_t width, height;
        const char* error;
    };
    // PNG sizes go up to 2^31 - 1, so 0x80000000 is the first one refused. 30000 rows of 1 +
    // 120000 bytes are 3600030000, more than the 2147483647 a chunk can hold.
    const Case cases[] = {
        {0, 1, "cannot encode an empty picture as PNG"},
        {1, 0, "cannot encode an empty picture as PNG"},
        {0x80000000u, 1, "picture too large for PNG"},
        {1, 0x80000000u, "picture too large for PNG"},
        // Its filtered rows alone would not fit in one data chunk.
        {30000, 30000, "picture too large for PNG: 30000 x 30000"},
    };
    for (const Case& c : cases) {
        auto png = png_encode_rgba(pixel, c.width, c.height);
        ASSERT_TRUE(png.is_error()) << c.width << "x" << c.height;
        EXPECT_EQ(png.error().text, c.error) << c.width << "x" << c.height;
    }
}

TEST(PngEncodeDeathTest, RunningOutOfMemoryOnEitherThreadIsAnError)
{
    // Two rows of 256 MiB each, one for each thread, in an address space with no room left
    // for either thread's working rows. The pixels are zero pages that are only read.
    const uint32_t width = 64u << 20;
    const size_t row_bytes = size_t(width) * 4;
    // Runs in the child process of EXPECT_EXIT, so the lowered limit doesn't touch the other
    // tests. The exit codes tell the failures apart: 3 for the mapping, 4 for the limit, 5 for an
    // encode that succeeded, 6 for another error text.
    auto run = [&] {
        // Mapped before the size is measured below, so the 512 MiB of pixels are part of it and
        // don't use up the allowance.
        void* pixels =
            mmap(nullptr, 2 * row_bytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (pixels == MAP_FAILED)
            std::_Exit(3);
        long pages = 0;
        // The first number is the size of the whole address space in pages, which is what
        // RLIMIT_AS limits.
        std::ifstream("/proc/self/statm") >> pages;
        // The output and the lower half's output are reserved before the threads start;
        // what is left holds a thread's stack and heap but none of its rows.
        const rlim_t limit = rlim_t(pages) * sysconf(_SC_PAGESIZE) + 3 * row_bytes + (160u << 20);
        // Three rows of 256 MiB and 160 MiB more come to 928 MiB above the present size.
        const rlimit address_space{limit, limit};
        if (setrlimit(RLIMIT_AS, &address_space) != 0)
            std::_Exit(4);
        auto png = png_encode_rgba(static_cast<const uint8_t*>(pixels), width, 2, {2});
        if (!png.is_error())
            std::_Exit(5);
        // EXPECT_EXIT matches its pattern against stderr, so the text has to be printed there.
        std::fprintf(stderr, "%s\n", png.error().text.c_str());
        std::_Exit(png.error().text == "not enough memory to encode the picture as PNG" ? 0 : 6);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "^not enough memory to encode the picture as PNG\n$");
}

// Every way of trying the filters that this machine runs. Each must give the scalar
// code's bytes; a machine without AVX2 tests the others.
std::vector<FilterCode> filter_codes_here()
{
    std::vector<FilterCode> codes;
    for (FilterCode code : {FilterCode::Scalar, FilterCode::Sse2, FilterCode::Avx2, FilterCode::Fastest}) {
        // Code that needs instructions the processor lacks has to be left out, as running it would
        // end the process.
        if (filter_code_runs_here(code))
            codes.push_back(code);
    }
    return codes;
}

const char* filter_code_name(FilterCode code)
{
    switch (code) {
    case FilterCode::Fastest:
        return "fastest";
    case FilterCode::Avx2:
        return "AVX2";
    case FilterCode::Sse2:
        return "SSE2";
    case FilterCode::Scalar:
        return "scalar";
    }
    return "?";
}

TEST(PngFilter, ChoosesTheFilterThatPredictsTheRow)
{
    // Rows built so that one filter predicts every byte exactly; its output is all zeros.
    // 37 pixels: the first pixel, whole vectors and a tail are all covered.
    const size_t n = 37 * 4;
    std::mt19937 random(3);
    std::vector<uint8_t> above(n);
    for (auto& b : above)
        b = uint8_t(random());
    auto paeth = [](int a, int b, int c) {
        int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
        return pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
    };
    // Fills the row from left to right, since the predictions depend on bytes already placed.
    auto build = [&](PngFilter filter) {
        std::vector<uint8_t> row(n);
        for (size_t i = 0; i < n; ++i) {
            int a = i >= 4 ? row[i - 4] : 0, b = above[i], c = i >= 4 ? above[i - 4] : 0;
            int start = 100 + int(i % 4) * 10; // a non-zero first pixel for the left-based filters
            switch (filter) {
            case PngFilter::None:
                row[i] = 0;
                break;
            // Starting from 0, the row would be all zeros and None would predict it as well. With
            // the start values it repeats 100, 110, 120, 130.
            case PngFilter::Sub:
                row[i] = uint8_t(i < 4 ? start : a);
                break;
            case PngFilter::Up:
                row[i] = uint8_t(b);
                break;
            case PngFilter::Average:
                row[i] = uint8_t((a + b) / 2);
                break;
            // Without a start of its own the first pixel would equal the one above, the predictor
            // would then go on choosing above, and the row would be no different from the one for
            // Up.
            case PngFilter::Paeth:
                row[i] = uint8_t(i < 4 ? start : paeth(a, b, c));
                break;
            }
        }
        return row;
    };
    for (FilterCode code : filter_codes_here()) {
        RowFilterer filterer(n, code);
        for (PngFilter filter :
             {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
            SCOPED_TRACE(std::string(filter_code_name(code)) + " filter " + std::to_string(int(filter)));
            const auto row = build(filter);
            std::vector<uint8_t> out(n + 1);
            EXPECT_EQ(filterer.filter_row(row.data(), above.data(), out.data()), filter);
            EXPECT_EQ(out[0], uint8_t(filter));
            // Sub and Paeth can't predict the start values, so the zeros begin at byte 4, after
            // the first pixel. The other filters are exact from byte 0.
            const size_t first_exact = filter == PngFilter::Sub || filter == PngFilter::Paeth ? 4 : 0;
            for (size_t i = first_exact; i < n; ++i)
                ASSERT_EQ(out[1 + i], 0) << "byte " << i;
        }
    }
}

TEST(PngFilter, EveryFilterCodeGivesTheScalarCodesBytes)
{
    // Widths that end inside the first pixel, inside a 16- or 32-byte vector, and on one;
    // contents that favour each filter, and the bytes where wrapping and the Paeth
    // predictor's ties are decided (0, 1, 127, 128, 255).
    const uint32_t widths[] = {1, 2, 4, 5, 8, 9, 12, 13, 37, 64, 301};
    const Content contents[] = {Content::Noise, Content::Flat, Content::Gradient, Content::Text,
                                Content::Transparent};
    const uint8_t edges[] = {0, 1, 127, 128, 255};
    // In bytes, 4 and 8 pixels fill a 16- and a 32-byte vector exactly, while 5 and 9 leave one
    // pixel over.
    for (uint32_t width : widths) {
        const size_t n = size_t(width) * 4;
        std::vector<std::vector<uint8_t>> pictures;
        for (Content content : contents)
            pictures.push_back(make_picture(content, width, 6));
        std::mt19937 random(width);
        std::vector<uint8_t> edge_rows(n * 6);
        for (auto& b : edge_rows)
            b = edges[random() % 5];
        pictures.push_back(edge_rows);

        for (const auto& picture : pictures) {
            std::vector<std::vector<uint8_t>> expected;
            RowFilterer scalar(n, FilterCode::Scalar);
            for (size_t y = 0; y < 6; ++y) {
                expected.emplace_back(n + 1);
                // The first row has nothing above it, which is passed as a null pointer.
                scalar.filter_row(&picture[y * n], y ? &picture[(y - 1) * n] : nullptr,
                                  expected.back().data());
            }
            for (FilterCode code : filter_codes_here()) {
                // One filterer goes through all six rows, so anything wrongly left over from a row
                // would show in the next.
                RowFilterer filterer(n, code);
                for (size_t y = 0; y < 6; ++y) {
                    std::vector<uint8_t> out(n + 1);
                    filterer.filter_row(&picture[y * n], y ? &picture[(y - 1) * n] : nullptr, out.data());
                    // The picture number is its place in the list: 0 to 4 follow contents, 5 is
                    // the edge bytes.
                    ASSERT_EQ(out, expected[y]) << filter_code_name(code) << ", width " << width << ", row "
                                                << y << ", picture " << (&picture - pictures.data());
                }
            }
        }
    }
}
