#pragma once

// Base64 with the standard alphabet ("+", "/") and "=" padding, no line breaks.

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vm::codec {

// The length of the encoding of `byte_count` bytes: 4 × ceil(n / 3).
constexpr size_t base64_encoded_size(size_t byte_count)
{
    return (byte_count + 2) / 3 * 4;
}

std::string base64_encode(std::span<const uint8_t> bytes);

// Appends the encoding to `out`, growing it once.
void base64_encode_append(std::string& out, std::span<const uint8_t> bytes);

// Strict decoding: every character from the alphabet, padding present and canonical,
// no whitespace, and the unused low bits of the last symbol zero. The error texts name
// the offending character by its code and its offset in `text`.
Result<std::vector<uint8_t>> base64_decode(std::string_view text);

} // namespace vm::codec
