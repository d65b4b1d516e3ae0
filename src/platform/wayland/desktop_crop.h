#pragma once

// One output cut out of a picture of the whole desktop, as GNOME's screenshot portal gives
// it: the picture covers the bounding box of all outputs' logical rectangles, at one scale
// for all of them (the largest output scale where the layout is logical, 1 where it is in
// physical pixels). No display.

#include "base/geometry.h"
#include "base/result.h"

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vm::wayland {

struct DesktopCrop {
    Rect source;        // in the desktop's picture
    uint32_t width = 0; // the output's own resolution, which the cut is scaled to
    uint32_t height = 0;

    bool operator==(const DesktopCrop&) const = default;
};

// Where `output` (a logical rectangle, one of `layout`) lies in a picture of
// `picture_width` × `picture_height` of the whole layout, and the size of the output's
// own picture. An error where the picture does not have the layout's shape (an output
// came or went between the two).
Result<DesktopCrop> crop_of_output(uint32_t picture_width, uint32_t picture_height,
                                   std::span<const Rect> layout, const Rect& output, uint32_t physical_width,
                                   uint32_t physical_height);

// The crop's pixels (RGBA, 4 bytes each, rows without gaps), each the mean of the
// desktop's pixels it covers where the cut is scaled down, the nearest one where it is
// scaled up.
std::vector<uint8_t> cut_out(std::span<const uint8_t> rgba, uint32_t picture_width, uint32_t picture_height,
                             const DesktopCrop&);

// The portal's PNG of the whole desktop decoded, and `output` (named `name`, one of
// `layout`) cut out of it at its own resolution, as the frozen screen shows it: XRGB words
// (blue, green, red, unused bytes), rows of width × 4 bytes, written to the memory that
// `target` gives for the cut's width and height. Where the cut is not scaled, the rows are
// decoded one at a time into their place, and the whole desktop is never held.
Result<void>
cut_output_from_png(std::span<const uint8_t> png, std::span<const Rect> layout, const Rect& output,
                    uint32_t physical_width, uint32_t physical_height, const std::string& name,
                    const std::function<Result<uint8_t*>(uint32_t width, uint32_t height)>& target);

} // namespace vm::wayland
