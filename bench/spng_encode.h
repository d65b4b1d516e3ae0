#pragma once

// libspng as the reference PNG encoder of the benchmarks.

#include "desktop_picture.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace vm::bench {

// libspng's own settings where none is given.
struct SpngSettings {
    std::optional<int> compression_level;
    std::optional<int> filter_choice; // SPNG_FILTER_CHOICE_* flags, or SPNG_DISABLE_FILTERING
};

// The picture as an 8-bit RGBA PNG. Ends the benchmark with libspng's text on failure.
std::vector<uint8_t> spng_encode(const DesktopPicture& picture, SpngSettings settings = {});

} // namespace vm::bench
