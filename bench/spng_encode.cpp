/*
 * Hands the whole picture to libspng in one call, has the PNG written to memory, and returns a
 * copy of that memory. A failure in encoding or in fetching the result ends the process with
 * status 1.
 */
#include "spng_encode.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <spng.h>

namespace vm::bench {

std::vector<uint8_t> spng_encode(const DesktopPicture& picture, SpngSettings settings)
{
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (settings.compression_level)
        spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, *settings.compression_level);
    if (settings.filter_choice)
        spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, *settings.filter_choice);
    spng_ihdr ihdr{picture.width, picture.height, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 0, 0, 0};
    spng_set_ihdr(ctx.get(), &ihdr);
    // SPNG_FMT_PNG means the input already has the layout the header declares, so its size must be
    // width * height * 4: 16 bytes for 2 x 2. Finalizing writes the end chunk, without which the
    // buffer cannot be fetched.
    if (int err = spng_encode_image(ctx.get(), picture.rgba.data(), picture.rgba.size(), SPNG_FMT_PNG,
                                    SPNG_ENCODE_FINALIZE)) {
        std::fprintf(stderr, "spng: %s\n", spng_strerror(err));
        std::exit(1);
    }
    size_t size = 0;
    int err = 0;
    // The fetched buffer belongs to the caller, apart from the context, and is released with free.
    std::unique_ptr<uint8_t, decltype(&std::free)> png(
        static_cast<uint8_t*>(spng_get_png_buffer(ctx.get(), &size, &err)), std::free);
    if (!png) {
        std::fprintf(stderr, "spng: %s\n", spng_strerror(err));
        std::exit(1);
    }
    return {png.get(), png.get() + size};
}

} // namespace vm::bench
