/*
 * Builds PNG data URLs and finds the payload in one without decoding it.
 */
#include "codec/data_url.h"

#include "codec/base64.h"

namespace vm::codec {

std::string png_data_url(std::span<const uint8_t> png)
{
    std::string url;
    url.reserve(png_data_url_prefix.size() + base64_encoded_size(png.size()));
    url.append(png_data_url_prefix);
    base64_encode_append(url, png);
    return url;
}

std::string_view data_url_payload(std::string_view text)
{
    size_t comma = text.find(',');
    // A view into the caller's text; after a trailing comma it is empty.
    return comma == std::string_view::npos ? text : text.substr(comma + 1);
}

} // namespace vm::codec
