#include "codec/bitmap.h"

#include "codec/pixel_order.h"

#include <cstring>
#include <string>

namespace vm::codec {

namespace {

constexpr uint32_t bi_bitfields = 3;
constexpr uint32_t lcs_srgb = 0x73524742; // "sRGB"
constexpr uint32_t lcs_gm_images = 4;

void put_u16(uint8_t* at, uint16_t value)
{
    at[0] = uint8_t(value);
    at[1] = uint8_t(value >> 8);
}

void put_u32(uint8_t* at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(value >> (8 * i));
}

// Writes the header and the pixels at `out`, which has room for both. The picture's size
// has been checked to fit the header's fields.
void write_dibv5(uint8_t* out, const RgbaImage& image)
{
    const size_t row_bytes = size_t(image.width) * 4;
    const size_t pixel_bytes = row_bytes * image.height;

    // Fields not set here (resolution, palette counts, endpoints, gamma, profile) are zero.
    std::memset(out, 0, bitmap_v5_header_size);
    put_u32(out + 0, bitmap_v5_header_size);
    put_u32(out + 4, image.width);
    put_u32(out + 8, image.height); // positive: bottom row first
    put_u16(out + 12, 1);           // planes
    put_u16(out + 14, 32);          // bits per pixel
    put_u32(out + 16, bi_bitfields);
    put_u32(out + 20, uint32_t(pixel_bytes));
    put_u32(out + 40, 0x00FF0000); // red mask
    put_u32(out + 44, 0x0000FF00); // green mask
    put_u32(out + 48, 0x000000FF); // blue mask
    put_u32(out + 52, 0xFF000000); // alpha mask
    put_u32(out + 56, lcs_srgb);
    put_u32(out + 108, lcs_gm_images);

    uint8_t* pixels = out + bitmap_v5_header_size;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t* src = image.pixels.data() + (image.height - 1 - y) * row_bytes;
        rgba_to_bgra(src, pixels + y * row_bytes, image.width);
    }
}

} // namespace

Result<size_t> bmp_file_size(uint32_t width, uint32_t height)
{
    const uint64_t pixel_bytes = uint64_t(width) * height * 4;
    const uint64_t file_bytes = bitmap_file_header_size + bitmap_v5_header_size + pixel_bytes;
    if (width > INT32_MAX || height > INT32_MAX || file_bytes > UINT32_MAX)
        return Error::from("picture too large for a bitmap: " + std::to_string(width) + " x " +
                           std::to_string(height));
    return size_t(file_bytes);
}

Result<std::vector<uint8_t>> bmp_file_from_rgba(const RgbaImage& image)
{
    std::vector<uint8_t> file(TRY(bmp_file_size(image.width, image.height)));
    file[0] = 'B';
    file[1] = 'M';
    put_u32(file.data() + 2, uint32_t(file.size()));
    put_u32(file.data() + 10, bitmap_file_header_size + bitmap_v5_header_size);
    write_dibv5(file.data() + bitmap_file_header_size, image);
    return file;
}

} // namespace vm::codec
