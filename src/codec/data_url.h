#pragma once

// The PNG data URL: "data:image/png;base64," followed by the Base64 of one PNG file.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vm::codec {

inline constexpr std::string_view png_data_url_prefix = "data:image/png;base64,";

// Built in one allocation of the exact final length.
std::string png_data_url(std::span<const uint8_t> png);

// The text after the first comma, or all of it when there is none. The prefix itself is
// not checked: a data URL announcing another type is read the same way.
std::string_view data_url_payload(std::string_view text);

} // namespace vm::codec
