#pragma once

#include <algorithm>
#include <utility>

namespace vm {

// Room the card page keeps around the picture: 10 px of padding on each side, and 10
// above, 10 below and a 52 px toolbar.
inline constexpr double card_horizontal_chrome = 20;
inline constexpr double card_vertical_chrome = 72;

// The card's content size in device-independent pixels for a selection of w × h page
// pixels: the width held between 340 and 900, the height capped at 700.
inline std::pair<double, double> card_content_size(double w, double h)
{
    return {std::min(std::max(w, 340.0), 900.0) + card_horizontal_chrome,
            std::min(h, 700.0) + card_vertical_chrome};
}

} // namespace vm
