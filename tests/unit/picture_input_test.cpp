/*
 * Checks the way from a data URL to a decoded picture: the text after the comma is decoded from
 * Base64, the bytes are identified by how they begin, and a PNG is then decoded to pixels. An
 * input can be refused at each of these steps, and the tests tell the steps apart by the error
 * text. url_of builds inputs with a chosen prefix, and error_of reduces a result to one string to
 * compare.
 */
#include "codec/base64.h"
#include "codec/data_url.h"
#include "codec/image_format.h"
#include "codec/picture_input.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

using namespace vm::codec;

namespace {

// A missing file fails the test but doesn't end it, because GoogleTest's ASSERT macros need a
// function returning void.
std::vector<uint8_t> read_fixture(const std::string& name)
{
    std::ifstream in(std::filesystem::path(VM_TEST_FIXTURES) / "png" / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Gives a marker that is no error text when the input decodes, so an unexpected success shows up
// as a failed comparison.
std::string error_of(std::string_view data_url)
{
    auto result = decode_picture_input(data_url);
    return result.is_error() ? result.error().text : "(decoded)";
}

std::string url_of(std::string_view prefix, const std::vector<uint8_t>& bytes)
{
    std::string url(prefix);
    base64_encode_append(url, bytes);
    return url;
}

} // namespace

TEST(PictureInput, DecodesAPngDataUrlKeepingTheSentBytes)
{
    const auto png = read_fixture("palette4_interlaced.png");
    auto picture = decode_picture_input(png_data_url(png));
    ASSERT_FALSE(picture.is_error()) << picture.error().text;
    // The sent bytes have to be handed on as they came, not as a new encoding of the decoded
    // pixels.
    EXPECT_EQ(picture.value().png, png);
    EXPECT_EQ(picture.value().image.width, 13u);
    EXPECT_EQ(picture.value().image.height, 7u);
    EXPECT_EQ(picture.value().image.pixels, read_fixture("palette4_interlaced.rgba"));
}

TEST(PictureInput, OnlyTheTextAfterTheFirstCommaCounts)
{
    const auto png = read_fixture("rgba8.png");
    // The last prefix has no comma at all, and then the whole text counts as Base64.
    for (std::string_view prefix : {"data:image/jpeg;base64,", "anything at all,", ",", ""}) {
        auto picture = decode_picture_input(url_of(prefix, png));
        ASSERT_FALSE(picture.is_error()) << "prefix '" << prefix << "': " << picture.error().text;
        EXPECT_EQ(picture.value().png, png);
    }
    // A second comma is part of the Base64 text, and refused there.
    EXPECT_EQ(error_of("data:image/png;base64,iVBO,w0K"), "Invalid symbol 44, offset 4.");
    // Offsets count from the start of the Base64 text: the eight characters `iVBORw0K` take 0 to
    // 7, so the line feed, symbol 10, is at 8.
    EXPECT_EQ(error_of("data:image/png;base64,iVBORw0K\n"), "Invalid symbol 10, offset 8.");
}

TEST(PictureInput, NamesOtherFormatsAndRefusesUnknownBytes)
{
    const std::pair<std::vector<uint8_t>, std::string> cases[] = {
        {{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F'}, "The image format JPEG is not supported"},
        {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "The image format GIF is not supported"},
        {{'B', 'M', 0x3A, 0, 0, 0}, "The image format BMP is not supported"},
        {{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '},
         "The image format WebP is not supported"},
        {{'I', 'I', '*', 0, 8, 0, 0, 0}, "The image format TIFF is not supported"},
        {{'M', 'M', 0, '*', 0, 0, 0, 8}, "The image format TIFF is not supported"},
        {{0, 0, 1, 0, 1, 0, 16, 16}, "The image format ICO is not supported"},
        {{0, 0, 0, 0x1C, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'}, "The image format AVIF is not supported"},
        {{'q', 'o', 'i', 'f', 0, 0, 0, 1}, "The image format QOI is not supported"},
        // A RIFF file that is not WebP, a PNG signature cut short, text, and nothing at all.
        {{'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}, "The image format could not be determined"},
        {{0x89, 'P', 'N', 'G', '\r', '\n'}, "The image format could not be determined"},
        {{'h', 'e', 'l', 'l', 'o'}, "The image format could not be determined"},
        {{}, "The image format could not be determined"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(error_of(url_of("data:image/png;base64,", bytes)), expected);
        // The same verdict is wanted without the Base64 step, straight from the bytes.
        auto direct = require_png(bytes);
        ASSERT_TRUE(direct.is_error());
        EXPECT_EQ(direct.error().text, expected);
    }
    EXPECT_EQ(error_of("data:image/png;base64,"), "The image format could not be determined");
}

TEST(PictureInput, DamagedOrOversizedPngGivesTheDecodersText)
{
    const std::string damaged = error_of(png_data_url(read_fixture("truncated.png")));
    EXPECT_NE(damaged, "(decoded)");
    // Rules out the messages of the format check, so the fault has to be found further on, in the
    // decoder.
    EXPECT_EQ(damaged.find("The image format"), std::string::npos) << damaged;
    EXPECT_EQ(error_of(png_data_url(read_fixture("huge_header.png"))),
              "image too large: 20000 x 20000 pixels need more than 512 MiB to decode");
}
