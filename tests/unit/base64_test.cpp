/*
 * Checks the Base64 encoder and decoder against fixed texts and against each other, then the data
 * URL helpers built around such text. Valid input is encoded, compared and decoded back to the
 * same bytes. Malformed input must be refused with an exact message, so a change of wording in the
 * decoder fails these tests as well.
 */
#include "codec/base64.h"
#include "codec/data_url.h"

#include <gtest/gtest.h>
#include <random>

using namespace vm::codec;

namespace {

std::vector<uint8_t> bytes_of(std::string_view text)
{
    return {text.begin(), text.end()};
}

// Text that is wrongly accepted gives "(decoded)", which matches no expected message and so shows
// up as an ordinary mismatch.
std::string decode_error(std::string_view text)
{
    auto result = base64_decode(text);
    return result.is_error() ? result.error().text : "(decoded)";
}

} // namespace

TEST(Base64, EncodesRfc4648Vectors)
{
    // The lengths 0 to 6 cover each remainder of division by three twice or more, and with it no
    // padding, one sign and two.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64_encode(bytes_of(plain)), encoded) << plain;
        auto decoded = base64_decode(encoded);
        ASSERT_FALSE(decoded.is_error()) << encoded << ": " << decoded.error().text;
        EXPECT_EQ(decoded.value(), bytes_of(plain)) << encoded;
    }
}

TEST(Base64, UsesPlusAndSlashAndRoundTripsEveryByteValue)
{
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = uint8_t(i);
    // The three bytes split into the six-bit values 62, 63, 62, 63, which are the two symbols
    // outside letters and digits.
    EXPECT_EQ(base64_encode(std::vector<uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");

    // The fixed seed gives the same data on every run. The sizes leave remainders of 1, 2, 0, 1
    // and 2 when divided by three.
    std::mt19937 random(7);
    for (size_t size : {size_t(1), size_t(2), size_t(3), size_t(1000), size_t(65537)}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data)
            b = uint8_t(random());
        std::string text = base64_encode(data);
        EXPECT_EQ(text.size(), base64_encoded_size(size));
        auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().text;
        EXPECT_EQ(decoded.value(), data);
    }
    auto decoded = base64_decode(base64_encode(all));
    ASSERT_FALSE(decoded.is_error());
    EXPECT_EQ(decoded.value(), all);
}

TEST(Base64, AppendsToExistingText)
{
    std::string text = "data:x,";
    base64_encode_append(text, bytes_of("foobar"));
    EXPECT_EQ(text, "data:x,Zm9vYmFy");
}

TEST(Base64, RefusesMalformedTextWithItsReason)
{
    // Symbols are reported as decimal byte values and offsets count bytes, so an é in UTF-8 is
    // reported by its first byte, 195. In "Zh==" the h stands for 33, binary 100001; its low four
    // bits carry no data and must be zero, so it is refused.
    const std::pair<std::string_view, std::string_view> cases[] = {
        // Characters outside the alphabet, named by code and offset.
        {"Zm9v,mFy", "Invalid symbol 44, offset 4."},
        {"Zm9vYmFy\n", "Invalid symbol 10, offset 8."},
        {"Zm 9v", "Invalid symbol 32, offset 2."},
        {"Zm9v-_Fy", "Invalid symbol 45, offset 4."},
        {"Zm9v\xc3\xa9mFy", "Invalid symbol 195, offset 4."},
        // Padding in the wrong place reads as a symbol that does not belong there.
        {"Zg==Zm9v", "Invalid symbol 61, offset 2."},
        {"Z===", "Invalid symbol 61, offset 1."},
        {"====", "Invalid symbol 61, offset 0."},
        {"Zm9v====", "Invalid symbol 61, offset 4."},
        {"Zm=v", "Invalid symbol 61, offset 2."},
        // Lengths that no encoding has.
        {"Z", "Invalid input length: 1"},
        {"Zm9vY", "Invalid input length: 5"},
        // Padding missing or not canonical.
        {"Zg", "Invalid padding"},
        {"Zg=", "Invalid padding"},
        {"Zm8", "Invalid padding"},
        {"Zm9vYg", "Invalid padding"},
        // Unused bits of the last symbol set.
        {"Zh==", "Invalid last symbol 104, offset 1."},
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(decode_error(text), expected) << text;
}

TEST(Base64, EmptyTextDecodesToNoBytes)
{
    auto decoded = base64_decode("");
    ASSERT_FALSE(decoded.is_error());
    EXPECT_TRUE(decoded.value().empty());
}

TEST(DataUrl, PngDataUrlIsPrefixAndBase64)
{
    EXPECT_EQ(png_data_url(bytes_of("foobar")), "data:image/png;base64,Zm9vYmFy");
    EXPECT_EQ(png_data_url({}), "data:image/png;base64,");
}

// Text without a comma is returned whole, and later commas stay in the payload.
TEST(DataUrl, PayloadIsTextAfterFirstComma)
{
    EXPECT_EQ(data_url_payload("data:image/png;base64,QUJD"), "QUJD");
    EXPECT_EQ(data_url_payload("data:image/jpeg;base64,QUJD"), "QUJD");
    EXPECT_EQ(data_url_payload("QUJD"), "QUJD");
    EXPECT_EQ(data_url_payload("a,b,c"), "b,c");
    EXPECT_EQ(data_url_payload("data:,"), "");
}
