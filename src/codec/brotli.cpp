/*
 * Unpacks a whole Brotli stream in one call into a buffer of the expected size.
 */
#include "codec/brotli.h"

#include <brotli/decode.h>

namespace vm::codec {

Result<std::string> brotli_decompress(std::span<const uint8_t> packed, size_t plain_size)
{
    std::string plain(plain_size, '\0');
    size_t decoded_size = plain_size;
    auto status = BrotliDecoderDecompress(packed.size(), packed.data(), &decoded_size,
                                          reinterpret_cast<uint8_t*>(plain.data()));
    // A stream longer than plain_size fails here, since the buffer cannot grow; the size check
    // below catches shorter ones.
    if (status != BROTLI_DECODER_RESULT_SUCCESS)
        return Error::from("corrupt compressed page");
    if (decoded_size != plain_size)
        return Error::from("compressed page has the wrong size");
    return plain;
}

} // namespace vm::codec
