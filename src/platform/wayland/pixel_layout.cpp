/*
 * Turns pixels in a compositor's layout into tightly packed RGBA rows as the user sees them, and
 * checks raw protocol numbers before they become enum values. convert_to_rgba() chooses a template
 * instance once per picture, so the loops over pixels carry no format switch. convert() then works
 * by whole rows for an upright picture and looks up pixel by pixel for a turned or flipped one.
 */
#include "platform/wayland/pixel_layout.h"

#include <cstring>
#include <vector>

namespace vm::wayland {

std::optional<ShmFormat> shm_format_from(uint32_t value)
{
    // The cast itself checks nothing; a value comes back only if it matches a listed format.
    switch (static_cast<ShmFormat>(value)) {
    case ShmFormat::Argb8888:
    case ShmFormat::Xrgb8888:
    case ShmFormat::Abgr8888:
    case ShmFormat::Xbgr8888:
    case ShmFormat::Argb2101010:
    case ShmFormat::Xrgb2101010:
    case ShmFormat::Abgr2101010:
    case ShmFormat::Xbgr2101010:
        return static_cast<ShmFormat>(value);
    }
    return std::nullopt;
}

std::optional<Transform> transform_from(int32_t value)
{
    if (value < 0 || value > 7)
        return std::nullopt;
    return static_cast<Transform>(value);
}

// The odd values are the quarter turns, flipped or not, and those are the ones that swap width and
// height.
bool turns_sideways(Transform transform)
{
    return (static_cast<uint32_t>(transform) & 1u) != 0;
}

// Folds upside-down rows into the transform, for use where the buffer is shown as it is and not
// converted.
Transform SourceLayout::buffer_transform() const
{
    if (!y_invert)
        return transform;
    // Turning the rows over is the flip about the vertical axis followed by a half turn;
    // composed with each transform, that gives another of the eight.
    switch (transform) {
    case Transform::Normal:
        return Transform::Flipped180;
    // In buffer_position() terms, Rotate90 finds the shown (x, y) at (y, right). Counting the rows
    // from the other end turns right into x, and (y, x) is Flipped90.
    case Transform::Rotate90:
        return Transform::Flipped90;
    case Transform::Rotate180:
        return Transform::Flipped;
    case Transform::Rotate270:
        return Transform::Flipped270;
    case Transform::Flipped:
        return Transform::Rotate180;
    case Transform::Flipped90:
        return Transform::Rotate90;
    case Transform::Flipped180:
        return Transform::Normal;
    case Transform::Flipped270:
        return Transform::Rotate270;
    }
    return transform;
}

namespace {

uint32_t load(const uint8_t* p)
{
    uint32_t word;
    // Copied rather than read through a cast pointer, since the bytes need not be aligned for a
    // 32-bit word.
    std::memcpy(&word, p, 4);
    return word;
}

uint8_t from_10_bits(uint32_t value)
{
    // Scales 0–1023 to 0–255, rounded to the nearest: 1023 gives 255 and 512 gives 128. The mask
    // drops the neighbouring channels, so callers only shift.
    return static_cast<uint8_t>(((value & 1023u) * 255u + 511u) / 1023u);
}

// One pixel of `format` as red, green, blue and 255, in memory order.
template <ShmFormat format> uint32_t to_rgba_word(uint32_t pixel)
{
    uint32_t r, g, b;
    // The formats with alpha and those without share a branch, because the alpha bits are ignored
    // and the result is opaque.
    if constexpr (format == ShmFormat::Argb8888 || format == ShmFormat::Xrgb8888) {
        r = (pixel >> 16) & 255u;
        g = (pixel >> 8) & 255u;
        b = pixel & 255u;
    } else if constexpr (format == ShmFormat::Abgr8888 || format == ShmFormat::Xbgr8888) {
        r = pixel & 255u;
        g = (pixel >> 8) & 255u;
        b = (pixel >> 16) & 255u;
    } else if constexpr (format == ShmFormat::Argb2101010 || format == ShmFormat::Xrgb2101010) {
        r = from_10_bits(pixel >> 20);
        g = from_10_bits(pixel >> 10);
        b = from_10_bits(pixel);
    } else {
        r = from_10_bits(pixel);
        g = from_10_bits(pixel >> 10);
        b = from_10_bits(pixel >> 20);
    }
    // Built as bytes and copied, so that red comes first in memory whatever the machine's byte
    // order.
    uint8_t const bytes[4] = {uint8_t(r), uint8_t(g), uint8_t(b), 255};
    uint32_t word;
    std::memcpy(&word, bytes, 4);
    return word;
}

// Each pixel is read whole before its result is written, so source and rgba may be the same row.
template <ShmFormat format> void convert_row(const uint8_t* source, uint32_t width, uint8_t* rgba)
{
    for (uint32_t x = 0; x < width; ++x) {
        uint32_t const word = to_rgba_word<format>(load(source + size_t(x) * 4));
        std::memcpy(rgba + size_t(x) * 4, &word, 4);
    }
}

// Where the pixel the user sees at (x, y) lies in the compositor's buffer. The buffer
// holds the shown picture turned by the transform: counter-clockwise, after a flip about
// the vertical axis for the flipped ones.
struct Position {
    uint32_t x, y;
};
// x and y must lie inside the shown picture, or the unsigned differences wrap. With Rotate90 and a
// shown size of 1080 × 1920, the top left pixel (0, 0) lies at (0, 1079), the bottom left of the
// 1920 × 1080 buffer.
Position buffer_position(Transform transform, uint32_t x, uint32_t y, uint32_t shown_width,
                         uint32_t shown_height)
{
    uint32_t const right = shown_width - 1 - x;
    uint32_t const bottom = shown_height - 1 - y;
    switch (transform) {
    case Transform::Normal:
        return {x, y};
    case Transform::Rotate90:
        return {y, right};
    case Transform::Rotate180:
        return {right, bottom};
    case Transform::Rotate270:
        return {bottom, x};
    case Transform::Flipped:
        return {right, y};
    case Transform::Flipped90:
        return {y, x};
    case Transform::Flipped180:
        return {x, bottom};
    case Transform::Flipped270:
        return {bottom, right};
    }
    return {x, y};
}

template <ShmFormat format> void convert(const uint8_t* source, const SourceLayout& layout, uint8_t* rgba)
{
    uint32_t const width = layout.width;
    uint32_t const height = layout.height;
    // Start of a buffer row, counted from the bottom if the rows are upside down. The widening to
    // size_t keeps the product with the stride from overflowing 32 bits.
    auto const row_of = [&](uint32_t y) {
        return source + size_t(layout.y_invert ? height - 1 - y : y) * layout.stride;
    };
    size_t const row_bytes = size_t(width) * 4;

    if (layout.transform == Transform::Normal) {
        // Rows can go straight across unless they must be reversed within the same memory, where
        // writing the first would destroy the last before it is read.
        if (!layout.y_invert || rgba != source) {
            for (uint32_t y = 0; y < height; ++y)
                convert_row<format>(row_of(y), width, rgba + y * row_bytes);
            return;
        }
        // In place and upside down: the rows trade places in pairs, through one spare row.
        std::vector<uint8_t> spare(row_bytes);
        // For a height of 5 the pairs are rows 0 and 4, then 1 and 3. Both rows are addressed by
        // row_bytes, so the source must have no padding here.
        for (uint32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
            uint8_t* top_row = rgba + top * row_bytes;
            uint8_t* bottom_row = rgba + bottom * row_bytes;
            // The bottom row is saved in its converted form first, because the next line
            // overwrites it.
            convert_row<format>(bottom_row, width, spare.data());
            convert_row<format>(top_row, width, bottom_row);
            std::memcpy(top_row, spare.data(), row_bytes);
        }
        // An odd height leaves one row without a partner; it stays where it is but still needs
        // converting.
        if (height % 2 == 1) {
            uint8_t* middle = rgba + (height / 2) * row_bytes;
            convert_row<format>(middle, width, middle);
        }
        return;
    }

    uint32_t const shown_width = layout.shown_width();
    uint32_t const shown_height = layout.shown_height();
    // Walks the result in order and fetches each pixel from wherever it lies in the buffer. Source
    // and result must be separate memory, or pixels would be overwritten before they are read.
    for (uint32_t y = 0; y < shown_height; ++y) {
        uint8_t* out = rgba + size_t(y) * shown_width * 4;
        for (uint32_t x = 0; x < shown_width; ++x) {
            auto const at = buffer_position(layout.transform, x, y, shown_width, shown_height);
            uint32_t const word = to_rgba_word<format>(load(row_of(at.y) + size_t(at.x) * 4));
            std::memcpy(out + size_t(x) * 4, &word, 4);
        }
    }
}

} // namespace

void convert_to_rgba(const uint8_t* source, const SourceLayout& layout, uint8_t* rgba)
{
    // An empty picture must stop here: convert() computes height - 1, which would wrap at 0.
    if (layout.width == 0 || layout.height == 0)
        return;
    switch (layout.format) {
    case ShmFormat::Argb8888:
        return convert<ShmFormat::Argb8888>(source, layout, rgba);
    case ShmFormat::Xrgb8888:
        return convert<ShmFormat::Xrgb8888>(source, layout, rgba);
    case ShmFormat::Abgr8888:
        return convert<ShmFormat::Abgr8888>(source, layout, rgba);
    case ShmFormat::Xbgr8888:
        return convert<ShmFormat::Xbgr8888>(source, layout, rgba);
    case ShmFormat::Argb2101010:
        return convert<ShmFormat::Argb2101010>(source, layout, rgba);
    case ShmFormat::Xrgb2101010:
        return convert<ShmFormat::Xrgb2101010>(source, layout, rgba);
    case ShmFormat::Abgr2101010:
        return convert<ShmFormat::Abgr2101010>(source, layout, rgba);
    case ShmFormat::Xbgr2101010:
        return convert<ShmFormat::Xbgr2101010>(source, layout, rgba);
    }
}

} // namespace vm::wayland
