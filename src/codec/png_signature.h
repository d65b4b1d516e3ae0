#pragma once

#include <cstdint>

namespace vm::codec {

// The eight bytes that open every PNG file.
inline constexpr uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

} // namespace vm::codec
