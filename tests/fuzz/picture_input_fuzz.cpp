// libFuzzer target for the copy path: data URL text -> Base64 -> format check -> PNG
// decode. Built and run by run-fuzz.sh.
//
// The first input byte picks the mode. Even: the rest is the data URL text as a page
// would send it. Odd: the rest is the picture file itself, wrapped in a data URL here, so
// that mutations reach the PNG decoder instead of breaking the Base64 first. A picture
// that decodes is also encoded again and must decode to the same pixels.

#include "codec/data_url.h"
#include "codec/picture_input.h"
#include "codec/png_encode.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

using namespace vm::codec;

namespace {

// Re-encoding a large picture would slow the run without finding more.
constexpr size_t max_round_trip_pixels = 1u << 20;

void check_round_trip(const RgbaImage& image)
{
    if (size_t(image.width) * image.height > max_round_trip_pixels)
        return;
    auto png = png_encode_rgba(image.pixels.data(), image.width, image.height);
    if (png.is_error()) {
        std::fprintf(stderr, "encode failed: %s\n", png.error().text.c_str());
        std::abort();
    }
    auto again = png_decode_rgba(png.value());
    if (again.is_error() || again.value().width != image.width || again.value().height != image.height ||
        again.value().pixels != image.pixels) {
        std::fprintf(stderr, "round trip changed the picture\n");
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const bool raw_picture = data[0] & 1;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string url = raw_picture ? png_data_url({data + 1, size - 1}) : std::string(rest);

    auto picture = decode_picture_input(url);
    if (picture.is_error()) {
        if (picture.error().text.empty())
            std::abort(); // every failure must say why
        return 0;
    }
    const RgbaImage& image = picture.value().image;
    if (image.pixels.size() != size_t(image.width) * image.height * 4)
        std::abort();
    check_round_trip(image);
    return 0;
}
