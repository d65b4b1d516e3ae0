#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace vm::codec {

// 8-bit red, green, blue, alpha per pixel, straight alpha, top row first, no row padding.
struct RgbaImage {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The most memory one decode may claim for its pixels and working rows. A larger picture
// is refused from its header, before anything is allocated for it.
constexpr size_t max_decoded_bytes = 512u << 20;

// Decodes any PNG (every colour type and bit depth, palette with transparency, 16-bit,
// interlaced) to 8-bit RGBA. Sixteen-bit samples keep their high byte; no gamma is
// applied. Errors are the decoder's own texts.
Result<RgbaImage> png_decode_rgba(std::span<const uint8_t> png);

// Takes a decoded picture a row at a time, for a caller that keeps only part of it, or
// keeps it laid out another way, and so never needs the whole picture in this form.
struct PngRows {
    // The picture's size, from its header, before any row. An error ends the decode with it.
    std::function<Result<void>(uint32_t width, uint32_t height)> begin;
    // Row `y`, as png_decode_rgba gives it, valid during the call; top row first. Where a
    // fault is found late, the rows may come again from the top, decoded another way.
    std::function<void(uint32_t y, const uint8_t* rgba)> row;
};
Result<void> png_decode_rows(std::span<const uint8_t> png, const PngRows& rows);

} // namespace vm::codec
