#pragma once

// Recognising a picture file from its leading bytes.

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace vm::codec {

enum class ImageFormat {
    Unknown,
    Png,
    Jpeg,
    Gif,
    Bmp,
    WebP,
    Tiff,
    Ico,
    Avif,
    Heif,
    JpegXl,
    Jpeg2000,
    Qoi,
    OpenExr,
    Hdr,
    Farbfeld,
    Dds,
    Pnm,
};

ImageFormat guess_image_format(std::span<const uint8_t> bytes);

// The name users know the format by, such as "JPEG"; empty for Unknown.
std::string_view image_format_name(ImageFormat format);

// Succeeds for PNG bytes. Otherwise the text is "The image format could not be determined"
// or names the other format: "The image format JPEG is not supported".
Result<void> require_png(std::span<const uint8_t> bytes);

} // namespace vm::codec
