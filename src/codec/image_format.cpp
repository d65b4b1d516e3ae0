/*
 * Names a picture's format from its first bytes and turns away whatever is not PNG. The guess
 * walks a table of signatures in order and returns the first match, then tries a separate pattern
 * test, and falls back to Unknown. The PNG check builds on that guess and uses the name lookup for
 * its error text. Only leading bytes are compared, so a match says nothing about whether the rest
 * of the file is intact. Nothing is stored between calls.
 */
#include "codec/image_format.h"

#include <algorithm>
#include <string>

namespace vm::codec {

namespace {

struct Signature {
    ImageFormat format;
    size_t offset;
    // The table's sv literals carry their own length, so zero bytes count: "II*\0"sv is four
    // bytes, where a plain C string would stop after three.
    std::string_view bytes;
};

using namespace std::string_view_literals;

// Leading bytes of each format. Containers shared by several formats (RIFF, ISO media)
// are told apart by the brand that follows their own header.
constexpr Signature signatures[] = {
    {ImageFormat::Png, 0, "\x89PNG\r\n\x1a\n"sv},
    {ImageFormat::Jpeg, 0, "\xff\xd8\xff"sv},
    {ImageFormat::Gif, 0, "GIF87a"sv},
    {ImageFormat::Gif, 0, "GIF89a"sv},
    {ImageFormat::WebP, 8, "WEBP"sv}, // after "RIFF" and the length, checked below
    {ImageFormat::Tiff, 0, "II*\0"sv},
    {ImageFormat::Tiff, 0, "MM\0*"sv},
    {ImageFormat::Tiff, 0, "II+\0"sv},
    {ImageFormat::Tiff, 0, "MM\0+"sv},
    {ImageFormat::Ico, 0, "\0\0\1\0"sv},
    {ImageFormat::Avif, 4, "ftypavif"sv},
    {ImageFormat::Avif, 4, "ftypavis"sv},
    {ImageFormat::Heif, 4, "ftypheic"sv},
    {ImageFormat::Heif, 4, "ftypheix"sv},
    {ImageFormat::Heif, 4, "ftypmif1"sv},
    {ImageFormat::JpegXl, 0, "\xff\x0a"sv},
    {ImageFormat::JpegXl, 0, "\0\0\0\x0cJXL \r\n\x87\n"sv},
    {ImageFormat::Jpeg2000, 0, "\0\0\0\x0cjP  \r\n\x87\n"sv},
    {ImageFormat::Jpeg2000, 0, "\xff\x4f\xff\x51"sv},
    {ImageFormat::Qoi, 0, "qoif"sv},
    {ImageFormat::OpenExr, 0, "\x76\x2f\x31\x01"sv},
    {ImageFormat::Hdr, 0, "#?RADIANCE"sv},
    {ImageFormat::Hdr, 0, "#?RGBE"sv},
    {ImageFormat::Farbfeld, 0, "farbfeld"sv},
    {ImageFormat::Dds, 0, "DDS "sv},
    {ImageFormat::Bmp, 0, "BM"sv},
};

// The length test comes first, so short or empty input is a plain mismatch and is never read past
// its end: "WEBP" at offset 8 needs 12 bytes. The cast matters where char is signed, as 0x89 would
// otherwise compare as -119 against 137.
bool has_at(std::span<const uint8_t> bytes, size_t offset, std::string_view expected)
{
    return bytes.size() >= offset + expected.size() &&
           std::equal(expected.begin(), expected.end(), bytes.begin() + offset,
                      [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// Netpbm files start with "P1" to "P7" and whitespace; two letters alone would match text.
bool is_pnm(std::span<const uint8_t> bytes)
{
    return bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] >= '1' && bytes[1] <= '7' &&
           (bytes[2] == ' ' || bytes[2] == '\t' || bytes[2] == '\n' || bytes[2] == '\r');
}

} // namespace

ImageFormat guess_image_format(std::span<const uint8_t> bytes)
{
    for (const Signature& signature : signatures) {
        // Without this, any file with "WEBP" at offset 8 would match, since a table row holds only
        // one run of bytes.
        if (signature.format == ImageFormat::WebP && !has_at(bytes, 0, "RIFF"))
            continue;
        if (has_at(bytes, signature.offset, signature.bytes))
            return signature.format;
    }
    // Tested apart from the table because its second and third bytes may vary.
    if (is_pnm(bytes))
        return ImageFormat::Pnm;
    return ImageFormat::Unknown;
}

std::string_view image_format_name(ImageFormat format)
{
    switch (format) {
    case ImageFormat::Unknown:
        return {};
    case ImageFormat::Png:
        return "PNG";
    case ImageFormat::Jpeg:
        return "JPEG";
    case ImageFormat::Gif:
        return "GIF";
    case ImageFormat::Bmp:
        return "BMP";
    case ImageFormat::WebP:
        return "WebP";
    case ImageFormat::Tiff:
        return "TIFF";
    case ImageFormat::Ico:
        return "ICO";
    case ImageFormat::Avif:
        return "AVIF";
    case ImageFormat::Heif:
        return "HEIF";
    case ImageFormat::JpegXl:
        return "JPEG XL";
    case ImageFormat::Jpeg2000:
        return "JPEG 2000";
    case ImageFormat::Qoi:
        return "QOI";
    case ImageFormat::OpenExr:
        return "OpenEXR";
    case ImageFormat::Hdr:
        return "Radiance HDR";
    case ImageFormat::Farbfeld:
        return "farbfeld";
    case ImageFormat::Dds:
        return "DDS";
    case ImageFormat::Pnm:
        return "PNM";
    }
    // Reached only by a value outside the enumerators; the switch has no default.
    return {};
}

Result<void> require_png(std::span<const uint8_t> bytes)
{
    ImageFormat format = guess_image_format(bytes);
    if (format == ImageFormat::Png)
        return {};
    // Unknown has an empty name, which would leave a gap in the message below.
    if (format == ImageFormat::Unknown)
        return Error::from("The image format could not be determined");
    return Error::from("The image format " + std::string(image_format_name(format)) + " is not supported");
}

} // namespace vm::codec
