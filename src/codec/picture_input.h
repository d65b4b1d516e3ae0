#pragma once

// The picture that a page hands over for copying, from data URL to pixels.

#include "base/result.h"
#include "codec/png_decode.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vm::codec {

struct ReceivedPicture {
    std::vector<uint8_t> png; // the bytes exactly as sent, for saving
    RgbaImage image;          // the decoded pixels, for the clipboard
};

// Takes the text after the first comma (all of it when there is none), decodes it as
// Base64, checks that the bytes are a PNG and decodes that. The first failing step's
// text is the error.
Result<ReceivedPicture> decode_picture_input(std::string_view data_url);

} // namespace vm::codec
