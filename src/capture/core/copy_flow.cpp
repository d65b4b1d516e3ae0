#include "capture/core/copy_flow.h"

#include "capture/core/save_picture.h"
#include "codec/bitmap.h"
#include "codec/picture_input.h"
#include "codec/png_encode.h"

namespace vm {

std::vector<uint8_t> bmp_file_from_png(const std::vector<uint8_t>& png)
{
    auto image = codec::png_decode_rgba(png);
    if (image.is_error())
        return {};
    auto bmp = codec::bmp_file_from_rgba(image.value());
    return bmp.is_error() ? std::vector<uint8_t>() : bmp.release_value();
}

Result<ClipboardImage> clipboard_image(const codec::RgbaImage& image)
{
    auto png = codec::png_encode_rgba(image.pixels.data(), image.width, image.height);
    // The bitmap is made on request, from the PNG's pixels, which are these: a picture
    // that no bitmap can hold is refused now, not when a program asks.
    if (png.is_error() || codec::bmp_file_size(image.width, image.height).is_error())
        return Error::from(std::string(clipboard_conversion_failed));
    return ClipboardImage{png.release_value(), bmp_file_from_png};
}

Result<uint64_t> seconds_since_1970(std::chrono::system_clock::time_point now)
{
    auto since = now.time_since_epoch();
    if (since < decltype(since)::zero())
        return Error::from("second time provided was later than self");
    return uint64_t(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<std::string> copy_png_with(CopyServices& services, std::string_view data_url)
{
    auto picture = TRY(codec::decode_picture_input(data_url));

    std::lock_guard guard(services.clipboard_lock());
    TRY(services.open_clipboard());
    // The clipboard's forms are encoded under the lock, as part of the clipboard write.
    auto image = TRY(clipboard_image(picture.image));
    image.pixels = &picture.image;
    TRY(services.set_clipboard(std::move(image)));
    picture.image = {};

    auto pictures = services.pictures_folder();
    if (!pictures)
        return Error::from("unknown path");
    std::string folder = *pictures;
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    folder += saved_folder_name;
    TRY(create_folder_all(folder));

    auto seconds = TRY(seconds_since_1970(services.now()));
    // The same picture again, still in its file: no second file for it.
    auto* last = services.last_saved();
    if (last && !last->empty() && file_holds(*last, picture.png))
        return *last;
    auto path = TRY(save_new_picture(folder, seconds, picture.png));
    if (last)
        *last = path;
    return path;
}

} // namespace vm
