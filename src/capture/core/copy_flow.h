#pragma once

// The command `copy_png` as a sequence of steps over the services it needs: the picture
// from the page goes to the clipboard and into the Pictures folder. The steps and their
// failure texts are checked without a display.

#include "base/result.h"
#include "codec/png_decode.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// The two forms in which the clipboard offers the picture.
struct ClipboardImage {
    std::vector<uint8_t> png; // "image/png": the decoded pixels encoded afresh
    // "image/bmp": a BMP file around the 32-bit bitmap, made from the PNG's pixels when a
    // program asks for it.
    std::function<std::vector<uint8_t>(const std::vector<uint8_t>& png)> bmp;
    // The pixels both are made from, while set_clipboard() runs: a bitmap wanted at once is
    // made from them rather than from the PNG decoded again.
    const codec::RgbaImage* pixels = nullptr;
};

// The BMP file of a PNG's pixels; empty where it cannot be made.
std::vector<uint8_t> bmp_file_from_png(const std::vector<uint8_t>& png);

class CopyServices {
  public:
    virtual ~CopyServices() = default;

    // Guards the clipboard connection. A copy holds it from the end of decoding to its answer,
    // so that the clipboard and the file of one copy never interleave with another's.
    virtual std::mutex& clipboard_lock() = 0;
    // With the lock held: opens the clipboard connection unless an earlier copy did.
    virtual Result<void> open_clipboard() = 0;
    // With the lock held: makes the image the clipboard's content.
    virtual Result<void> set_clipboard(ClipboardImage&&) = 0;
    // The user's Pictures folder, or none.
    virtual std::optional<std::string> pictures_folder() = 0;
    virtual std::chrono::system_clock::time_point now() = 0;
    // With the lock held: where the path of the picture saved last is remembered; none
    // remembers nothing.
    virtual std::string* last_saved() { return nullptr; }
};

inline constexpr std::string_view saved_folder_name = "Vellumark";

inline constexpr std::string_view clipboard_conversion_failed =
    "The image or the text that was about the be transferred to/from the clipboard could not be converted to "
    "the appropriate format.";

// Both clipboard forms of the pixels.
Result<ClipboardImage> clipboard_image(const codec::RgbaImage&);

// Whole seconds since 1970-01-01 00:00:00 UTC; a clock set earlier is an error.
Result<uint64_t> seconds_since_1970(std::chrono::system_clock::time_point);

// Decodes the data URL, puts the picture on the clipboard and saves the PNG bytes as a new
// picture in "Vellumark" inside the Pictures folder. Answers the saved file's path.
Result<std::string> copy_png_with(CopyServices&, std::string_view data_url);

} // namespace vm
