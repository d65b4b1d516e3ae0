/*
 * Finds where one output lies in a picture of the whole desktop and cuts it out at the output's
 * own resolution. The decoder reports the picture's size first, and the crop is computed from it
 * before any row arrives. An unscaled cut then has its rows converted straight into the caller's
 * memory, while a scaled one collects the whole picture, averages it down or repeats pixels, and
 * converts the result at the end.
 */
#include "platform/wayland/desktop_crop.h"

#include "codec/pixel_order.h"
#include "codec/png_decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

namespace vm::wayland {

Result<DesktopCrop> crop_of_output(uint32_t picture_width, uint32_t picture_height,
                                   std::span<const Rect> layout, const Rect& output, uint32_t physical_width,
                                   uint32_t physical_height)
{
    if (layout.empty() || picture_width == 0 || picture_height == 0)
        return Error::from("the desktop's picture is empty");
    // The bounding box starts from the output itself, so it is inside even if `layout` lacks it.
    // The sums are in 64 bits because a 32-bit position plus an unsigned size can exceed either
    // type.
    int64_t left = output.x, top = output.y;
    int64_t right = int64_t(output.x) + output.width, bottom = int64_t(output.y) + output.height;
    for (auto const& rect : layout) {
        left = std::min<int64_t>(left, rect.x);
        top = std::min<int64_t>(top, rect.y);
        right = std::max<int64_t>(right, int64_t(rect.x) + rect.width);
        bottom = std::max<int64_t>(bottom, int64_t(rect.y) + rect.height);
    }
    if (right <= left || bottom <= top || output.width == 0 || output.height == 0)
        return Error::from("the desktop has no size");
    // One scale for the whole picture; both sides must agree on it to the pixel.
    double const scale = double(picture_width) / double(right - left);
    // The scale comes from the width, and the height has to confirm it within one pixel. A 4480 x
    // 1440 layout in an 8960 x 2880 picture gives 2 and matches. If the layout has shrunk to 1920
    // x 1080 but the picture is 4480 x 1440, the scale is 2.33 and the expected height 2520, so it
    // is refused.
    if (std::abs(double(bottom - top) * scale - double(picture_height)) > 1.0)
        return Error::from("the desktop's picture is " + std::to_string(picture_width) + " x " +
                           std::to_string(picture_height) +
                           ", which is not the shape of the desktop's layout (" +
                           std::to_string(right - left) + " x " + std::to_string(bottom - top) + ")");
    // Edges are rounded, not sizes, so outputs that share an edge meet without gap or overlap. At
    // scale 1.5 an edge at 1367 becomes 2051 for both neighbours.
    auto at = [scale](int64_t value) { return int64_t(std::llround(double(value) * scale)); };
    int64_t const x0 = std::clamp<int64_t>(at(output.x - left), 0, picture_width);
    int64_t const y0 = std::clamp<int64_t>(at(output.y - top), 0, picture_height);
    int64_t const x1 = std::clamp<int64_t>(at(int64_t(output.x) + output.width - left), 0, picture_width);
    int64_t const y1 = std::clamp<int64_t>(at(int64_t(output.y) + output.height - top), 0, picture_height);
    // At a very small scale both edges can round to the same pixel, which leaves nothing to cut.
    if (x1 <= x0 || y1 <= y0)
        return Error::from("the output lies outside the desktop's picture");
    DesktopCrop crop;
    crop.source = Rect{int32_t(x0), int32_t(y0), uint32_t(x1 - x0), uint32_t(y1 - y0)};
    // A physical size of 0 keeps the size of the cut on that side, so it is not scaled there.
    crop.width = physical_width ? physical_width : crop.source.width;
    crop.height = physical_height ? physical_height : crop.source.height;
    return crop;
}

std::vector<uint8_t> cut_out(std::span<const uint8_t> rgba, uint32_t picture_width, uint32_t picture_height,
                             const DesktopCrop& crop)
{
    std::vector<uint8_t> out(size_t(crop.width) * crop.height * 4);
    Rect const& s = crop.source;
    // Negative positions are tested before the casts: uint64_t(-1) + 1 wraps to 0 and would pass
    // the comparison. The empty result is how the caller learns of a crop that does not fit.
    if (s.x < 0 || s.y < 0 || uint64_t(s.x) + s.width > picture_width ||
        uint64_t(s.y) + s.height > picture_height || rgba.size() < size_t(picture_width) * picture_height * 4)
        return {};
    size_t const stride = size_t(picture_width) * 4;
    // With equal sizes each row is copied as it is; only the row offsets differ between the two
    // pictures.
    if (s.width == crop.width && s.height == crop.height) {
        for (uint32_t y = 0; y < crop.height; ++y)
            std::memcpy(out.data() + size_t(y) * crop.width * 4,
                        rgba.data() + (size_t(s.y) + y) * stride + size_t(s.x) * 4, size_t(crop.width) * 4);
        return out;
    }
    // The source pixels [first, end) under one output pixel along one side: at least one.
    auto span_of = [](uint32_t i, uint32_t from, uint32_t to) {
        // From 3 pixels to 2, the spans are [0, 1) and [1, 3). From 2 to 3 they are [0, 1), [0, 1)
        // and [1, 2), where the max() keeps a span from being empty and `n` below from being 0.
        uint32_t first = uint32_t(uint64_t(i) * from / to);
        uint32_t end = std::max(first + 1, uint32_t(uint64_t(i + 1) * from / to));
        return std::pair{first, std::min(end, from)};
    };
    for (uint32_t y = 0; y < crop.height; ++y) {
        auto [y0, y1] = span_of(y, s.height, crop.height);
        for (uint32_t x = 0; x < crop.width; ++x) {
            auto [x0, x1] = span_of(x, s.width, crop.width);
            uint32_t sum[4] = {};
            for (uint32_t sy = y0; sy < y1; ++sy) {
                const uint8_t* row = rgba.data() + (size_t(s.y) + sy) * stride + size_t(s.x) * 4;
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += row[size_t(sx) * 4 + c];
            }
            uint32_t const n = (y1 - y0) * (x1 - x0);
            uint8_t* px = out.data() + (size_t(y) * crop.width + x) * 4;
            // Adding half the count rounds to the nearest value: a sum of 3 over 2 pixels gives 2,
            // not 1.
            for (int c = 0; c < 4; ++c)
                px[c] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return out;
}

Result<void>
cut_output_from_png(std::span<const uint8_t> png, std::span<const Rect> layout, const Rect& output,
                    uint32_t physical_width, uint32_t physical_height, const std::string& name,
                    const std::function<Result<uint8_t*>(uint32_t width, uint32_t height)>& target)
{
    std::optional<DesktopCrop> crop;
    uint8_t* out = nullptr;
    // Where the cut is scaled, each of its pixels may mix several rows: the whole desktop
    // is kept, and cut once decoded.
    codec::RgbaImage whole;
    // A fault of the layout, or of the memory, rather than of the picture.
    std::optional<Error> refused;
    codec::PngRows rows;
    // Chooses between the two ways of cutting; row() tells them apart by whether `out` is set.
    rows.begin = [&](uint32_t width, uint32_t height) -> Result<void> {
        auto cut = crop_of_output(width, height, layout, output, physical_width, physical_height);
        // The error is kept in `refused` as well as returned, so that the check after decoding can
        // pass it on unchanged instead of blaming the picture.
        if (cut.is_error())
            return *(refused = cut.release_error());
        crop = cut.release_value();
        if (crop->source.width == crop->width && crop->source.height == crop->height) {
            // The target's memory is asked for before the rows are decoded, so a picture that
            // fails midway can leave it partly written.
            auto memory = target(crop->width, crop->height);
            if (memory.is_error())
                return *(refused = memory.release_error());
            out = memory.value();
            return {};
        }
        whole.width = width;
        whole.height = height;
        whole.pixels.resize(size_t(width) * height * 4);
        return {};
    };
    rows.row = [&](uint32_t y, const uint8_t* rgba) {
        if (!out) {
            std::memcpy(whole.pixels.data() + size_t(y) * whole.width * 4, rgba, size_t(whole.width) * 4);
            return;
        }
        Rect const& s = crop->source;
        // Rows above the cut are ruled out first, since the unsigned subtraction would wrap for
        // them. For a cut at y 100 of height 50, rows 100 to 149 pass.
        if (y < uint32_t(s.y) || y - uint32_t(s.y) >= s.height)
            return;
        codec::rgba_to_bgra(rgba + size_t(s.x) * 4, out + size_t(y - uint32_t(s.y)) * crop->width * 4,
                            s.width);
    };
    auto decoded = codec::png_decode_rows(png, rows);
    if (decoded.is_error())
        return refused
                   ? *refused
                   : Error::from("the screenshot portal's picture does not decode: " + decoded.error().text);
    // The rows went straight to their place, already converted, so nothing is left to do.
    if (out)
        return {};
    auto pixels = cut_out(whole.pixels, whole.width, whole.height, *crop);
    if (pixels.empty())
        return Error::from("the output " + name + " lies outside the screenshot portal's picture");
    // Here the target is asked only after decoding and cutting have succeeded, so no earlier
    // failure touches its memory.
    out = TRY(target(crop->width, crop->height));
    codec::rgba_to_bgra(pixels.data(), out, size_t(crop->width) * crop->height);
    return {};
}

} // namespace vm::wayland
