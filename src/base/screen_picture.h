#pragma once

// The picture of one output, as a screen source answers it.

#include "base/result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace vm {

struct ScreenPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    // Picture pixels per unit of the output's rectangle: 1 where the window system counts
    // the desktop in device pixels (X11), the output's scale where it counts logical ones.
    double scale = 1;
    // width × height × 4 bytes of red, green, blue, alpha, top row first, no gap between
    // rows. They stay where the window system put them, held by `storage`.
    std::span<const uint8_t> rgba;
    // What holds the pixels (a shared-memory segment, a buffer); released with the picture.
    std::shared_ptr<const void> storage;
};

// Called exactly once with the picture or the error text: during the call that asked for
// it, or later from the main loop.
using PictureReply = std::function<void(Result<ScreenPicture>)>;

} // namespace vm
