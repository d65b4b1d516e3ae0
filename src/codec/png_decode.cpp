#include "codec/png_decode.h"

#include "codec/png_fast_decode.h"

#include <memory>
#include <optional>
#include <spng.h>
#include <string>
#include <utility>

namespace vm::codec {

namespace {

struct SpngContextDeleter {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngContext = std::unique_ptr<spng_ctx, SpngContextDeleter>;

// Bounds for what a hostile file can make the decoder hold: the side of a picture, and
// the ancillary chunks (text, profiles, unknown chunks) that it keeps in memory.
constexpr uint32_t max_side = 1u << 24;
constexpr size_t max_chunk_bytes = 16u << 20;
constexpr size_t max_chunk_cache_bytes = 64u << 20;

Error spng_error(int code)
{
    return Error::from(spng_strerror(code));
}

// What decoding to RGBA8 will hold at once: the output, plus the decoder's own rows
// (the current and previous scanline and a converted row, at most 8 bytes a pixel).
uint64_t decode_footprint(const spng_ihdr& ihdr)
{
    uint64_t output = uint64_t(ihdr.width) * ihdr.height * 4;
    uint64_t rows = 3 * (uint64_t(ihdr.width) * 8 + 1);
    return output + rows;
}

// A decoder for `png` with its header read and its size within bounds.
Result<std::pair<SpngContext, spng_ihdr>> open_png(std::span<const uint8_t> png)
{
    SpngContext ctx(spng_ctx_new(0));
    if (!ctx)
        return spng_error(SPNG_EMEM);
    if (int err = spng_set_image_limits(ctx.get(), max_side, max_side))
        return spng_error(err);
    if (int err = spng_set_chunk_limits(ctx.get(), max_chunk_bytes, max_chunk_cache_bytes))
        return spng_error(err);
    if (int err = spng_set_png_buffer(ctx.get(), png.data(), png.size()))
        return spng_error(err);

    spng_ihdr ihdr{};
    if (int err = spng_get_ihdr(ctx.get(), &ihdr))
        return spng_error(err);
    if (decode_footprint(ihdr) > max_decoded_bytes) {
        return Error::from("image too large: " + std::to_string(ihdr.width) + " x " +
                           std::to_string(ihdr.height) + " pixels need more than " +
                           std::to_string(max_decoded_bytes >> 20) + " MiB to decode");
    }
    return std::pair{std::move(ctx), ihdr};
}

Result<RgbaImage> decode_with_spng(spng_ctx* ctx, const spng_ihdr& ihdr)
{
    size_t size = 0;
    if (int err = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size))
        return spng_error(err);
    RgbaImage image{ihdr.width, ihdr.height, {}};
    image.pixels.resize(size);
    if (int err = spng_decode_image(ctx, image.pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS))
        return spng_error(err);
    return image;
}

} // namespace

Result<RgbaImage> png_decode_rgba(std::span<const uint8_t> png)
{
    auto [ctx, ihdr] = TRY(open_png(png));
    // Most pictures take the fast path; whatever it declines, libspng decodes or names the fault.
    if (std::optional<RgbaImage> image = png_decode_fast(png))
        return std::move(*image);
    return decode_with_spng(ctx.get(), ihdr);
}

Result<void> png_decode_rows(std::span<const uint8_t> png, const PngRows& rows)
{
    auto [ctx, ihdr] = TRY(open_png(png));
    TRY(rows.begin(ihdr.width, ihdr.height));
    if (png_decode_fast_rows(png, rows.row))
        return {};
    auto image = TRY(decode_with_spng(ctx.get(), ihdr));
    for (uint32_t y = 0; y < image.height; ++y)
        rows.row(y, image.pixels.data() + size_t(y) * image.width * 4);
    return {};
}

} // namespace vm::codec
