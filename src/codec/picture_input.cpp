/*
 * Chains Base64 decoding, a format check and PNG decoding for one picture.
 */
#include "codec/picture_input.h"

#include "codec/base64.h"
#include "codec/data_url.h"
#include "codec/image_format.h"

namespace vm::codec {

Result<ReceivedPicture> decode_picture_input(std::string_view data_url)
{
    ReceivedPicture picture;
    picture.png = TRY(base64_decode(data_url_payload(data_url)));
    // Runs before the decoder, so a JPEG is refused by name.
    TRY(require_png(picture.png));
    picture.image = TRY(png_decode_rgba(picture.png));
    return picture;
}

} // namespace vm::codec
