#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace vm::codec {

// Decompresses a complete Brotli stream whose plain size is known in advance.
// The result must have exactly that size.
Result<std::string> brotli_decompress(std::span<const uint8_t> packed, size_t plain_size);

} // namespace vm::codec
