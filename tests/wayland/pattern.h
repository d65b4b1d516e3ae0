#pragma once

// The known picture the tests' background paints on every output, pixel for pixel at the
// output's full resolution. Red and green are the low bits of x and y, blue their high
// bits: each pixel of an output up to 4096 × 4096 differs from every other, so a shifted,
// flipped, turned or scaled grab cannot match it. The output's name adds to blue, so that
// one output's picture never matches another's.

#include <cstdint>
#include <string_view>

namespace vm::wayland::test {

inline uint8_t pattern_seed(std::string_view output)
{
    uint8_t seed = 0;
    for (char c : output)
        seed = uint8_t(seed * 31 + uint8_t(c));
    return seed;
}

// Red, green, blue of the pixel at (x, y).
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb&) const = default;
};

inline Rgb pattern_at(uint8_t seed, uint32_t x, uint32_t y)
{
    return {uint8_t(x), uint8_t(y), uint8_t((((x >> 8) & 15) | ((y >> 8) & 15) << 4) + seed)};
}

} // namespace vm::wayland::test
