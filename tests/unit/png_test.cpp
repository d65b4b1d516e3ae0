#include "codec/png_decode.h"
#include "codec/png_encode.h"
#include "codec/png_filter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

using namespace vm::codec;

namespace {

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
    return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

// Pictures that each favour different filters, or none.
enum class Content { Noise, Flat, Gradient, Text, Transparent };

std::vector<uint8_t> make_picture(Content content, uint32_t width, uint32_t height)
{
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

} // namespace

TEST(PngDecode, EveryColourTypeAndDepthDecodesToRgba8)
{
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

TEST(PngDecode, RefusesAHugeHeaderBeforeDecoding)
{
    // 20000 x 20000 RGBA is 1.6 GB; the file itself is a few dozen bytes.
    auto image = png_decode_rgba(read_file(fixture("huge_header.png")));
    ASSERT_TRUE(image.is_error());
    EXPECT_EQ(image.error().text, "image too large: 20000 x 20000 pixels need more than 512 MiB to decode");
}

TEST(PngEncode, WritesOnlyHeaderDataAndEndChunks)
{
    const auto rgba = make_picture(Content::Gradient, 5, 3);
    const auto png = encode(rgba, 5, 3, 1);
    ASSERT_GT(png.size(), 8u + 25 + 12 + 12);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_TRUE(std::equal(signature, signature + 8, png.begin()));

    std::vector<std::string> chunks;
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
        const auto png_path = dir / ("vm_png_test_" + std::to_string(getpid()) + ".png");
        const auto raw_path = dir / ("vm_png_test_" + std::to_string(getpid()) + ".rgba");
        {
            const auto png = encode(rgba, c.width, c.height, c.threads);
            std::ofstream(png_path, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), png.size());
        }
        const std::string command =
            "/usr/bin/convert png:" + png_path.string() + " -depth 8 rgba:" + raw_path.string() + " 2>&1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(read_file(raw_path) == rgba) << c.width << "x" << c.height;
        std::filesystem::remove(png_path);
        std::filesystem::remove(raw_path);
    }
}

TEST(PngEncode, RefusesAnEmptyPicture)
{
    const uint8_t pixel[4] = {};
    EXPECT_TRUE(png_encode_rgba(pixel, 0, 1).is_error());
    EXPECT_TRUE(png_encode_rgba(pixel, 1, 0).is_error());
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
    auto build = [&](PngFilter filter) {
        std::vector<uint8_t> row(n);
        for (size_t i = 0; i < n; ++i) {
            int a = i >= 4 ? row[i - 4] : 0, b = above[i], c = i >= 4 ? above[i - 4] : 0;
            int start = 100 + int(i % 4) * 10; // a non-zero first pixel for the left-based filters
            switch (filter) {
            case PngFilter::None:
                row[i] = 0;
                break;
            case PngFilter::Sub:
                row[i] = uint8_t(i < 4 ? start : a);
                break;
            case PngFilter::Up:
                row[i] = uint8_t(b);
                break;
            case PngFilter::Average:
                row[i] = uint8_t((a + b) / 2);
                break;
            case PngFilter::Paeth:
                row[i] = uint8_t(i < 4 ? start : paeth(a, b, c));
                break;
            }
        }
        return row;
    };
    RowFilterer filterer(n);
    for (PngFilter filter :
         {PngFilter::None, PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        SCOPED_TRACE(int(filter));
        const auto row = build(filter);
        std::vector<uint8_t> out(n + 1);
        EXPECT_EQ(filterer.filter_row(row.data(), above.data(), out.data()), filter);
        EXPECT_EQ(out[0], uint8_t(filter));
        const size_t first_exact = filter == PngFilter::Sub || filter == PngFilter::Paeth ? 4 : 0;
        for (size_t i = first_exact; i < n; ++i)
            ASSERT_EQ(out[1 + i], 0) << "byte " << i;
    }
}
