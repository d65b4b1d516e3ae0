// Times the command copy_png on annotated desktop pictures, step by step: decoding the data
// URL, encoding the clipboard's PNG, building its bitmap, and saving the file (written,
// flushed to disk and named). The clipboard itself is a stand-in that keeps the bytes, as
// the X clipboard does until another program asks for them.
// Usage: copy_bench [runs] [folder]   (default 15 runs in $TMPDIR or /tmp; medians are shown)

#include "capture/core/copy_flow.h"
#include "capture/core/save_picture.h"
#include "codec/base64.h"
#include "codec/bitmap.h"
#include "codec/data_url.h"
#include "codec/picture_input.h"
#include "codec/png_encode.h"
#include "codec/png_fast_decode.h"
#include "desktop_picture.h"
#include "spng_encode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <spng.h>
#include <string>
#include <vector>

using namespace vm;

namespace {

double median_ms(int runs, const std::function<void(int run)>& work)
{
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        work(run);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

template <typename T> T must(Result<T> result)
{
    if (result.is_error()) {
        std::fprintf(stderr, "failed: %s\n", result.error().text.c_str());
        std::exit(1);
    }
    return result.release_value();
}

void put(bench::DesktopPicture& picture, int x, int y, const uint8_t (&rgba)[4])
{
    if (x < 0 || y < 0 || x >= int(picture.width) || y >= int(picture.height))
        return;
    std::copy(rgba, rgba + 4, picture.rgba.begin() + (size_t(y) * picture.width + x) * 4);
}

// What the card's tools leave on a picture: pen strokes, an arrow's shaft, a box and a
// pixelated region, all in proportion to the picture's size.
void annotate(bench::DesktopPicture& picture)
{
    const int w = int(picture.width), h = int(picture.height), thick = std::max(3, w / 400);
    const uint8_t red[4] = {230, 40, 40, 255}, blue[4] = {40, 90, 230, 255};
    for (int stroke = 0; stroke < 6; ++stroke) {
        for (int x = w / 10; x < w / 2; ++x) {
            int y = h / 8 + stroke * h / 14 + int(h / 30.0 * std::sin(x / (20.0 + stroke * 7)));
            for (int dy = 0; dy < thick; ++dy)
                put(picture, x, y + dy, red);
        }
    }
    for (int t = 0; t < w / 3; ++t) {
        for (int d = 0; d < thick; ++d)
            put(picture, w / 2 + t, h / 2 + t * h / w + d, blue);
    }
    for (int x = w * 6 / 10; x < w * 9 / 10; ++x) {
        for (int d = 0; d < thick; ++d) {
            put(picture, x, h / 10 + d, red);
            put(picture, x, h * 4 / 10 + d, red);
        }
    }
    for (int y = h / 10; y < h * 4 / 10; ++y) {
        for (int d = 0; d < thick; ++d) {
            put(picture, w * 6 / 10 + d, y, red);
            put(picture, w * 9 / 10 + d, y, red);
        }
    }
    const int cell = std::max(8, w / 120);
    for (int by = h * 6 / 10; by < h * 8 / 10; by += cell) {
        for (int bx = w / 10; bx < w * 4 / 10; bx += cell) {
            uint8_t mean[4];
            std::copy_n(picture.rgba.begin() + (size_t(by) * picture.width + bx) * 4, 4, mean);
            for (int y = by; y < by + cell; ++y) {
                for (int x = bx; x < bx + cell; ++x)
                    put(picture, x, y, mean);
            }
        }
    }
}

std::vector<uint8_t> libspng_rgba(const std::vector<uint8_t>& png)
{
    std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), spng_ctx_free);
    spng_set_png_buffer(ctx.get(), png.data(), png.size());
    size_t size = 0;
    spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
    std::vector<uint8_t> rgba(size);
    if (int err = spng_decode_image(ctx.get(), rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS)) {
        std::fprintf(stderr, "spng: %s\n", spng_strerror(err));
        std::exit(1);
    }
    return rgba;
}

class KeepingClipboard final : public CopyServices {
  public:
    explicit KeepingClipboard(std::string pictures) : m_pictures(std::move(pictures)) {}

    std::mutex& clipboard_lock() override { return m_lock; }
    Result<void> open_clipboard() override { return {}; }
    Result<void> set_clipboard(ClipboardImage&& image) override
    {
        m_held = std::move(image);
        return {};
    }
    std::optional<std::string> pictures_folder() override { return m_pictures; }
    std::chrono::system_clock::time_point now() override
    {
        // A new second for every copy, so that each one writes a file.
        return std::chrono::system_clock::time_point(std::chrono::seconds(2000000000 + m_copies++));
    }

  private:
    std::mutex m_lock;
    std::string m_pictures;
    ClipboardImage m_held;
    int m_copies = 0;
};

void bench_size(uint32_t width, uint32_t height, int runs, const std::string& folder)
{
    auto picture = bench::make_desktop_picture(width, height);
    annotate(picture);
    // The card page exports its canvas through the web engine's PNG writer (libpng at the
    // zlib default level); libspng at its default settings stands in for it.
    const auto png = bench::spng_encode(picture);
    const auto url = codec::png_data_url(png);
    std::printf("\n%u x %u annotated, page PNG %.2f MB, data URL %.2f MB, %d runs      median ms\n", width,
                height, png.size() / 1e6, url.size() / 1e6, runs);

    codec::ReceivedPicture received;
    double decode = median_ms(runs, [&](int) { received = must(codec::decode_picture_input(url)); });
    double base64 = median_ms(runs, [&](int) { must(codec::base64_decode(codec::data_url_payload(url))); });
    double png_decode = median_ms(runs, [&](int) { must(codec::png_decode_rgba(received.png)); });
    // The same decode through libspng alone, as every picture went before the fast path.
    double libspng_decode = median_ms(runs, [&](int) { libspng_rgba(received.png); });
    const bool fast_path = codec::png_decode_fast(received.png).has_value();
    std::vector<uint8_t> clipboard_png;
    double encode = median_ms(runs, [&](int) {
        clipboard_png = must(codec::png_encode_rgba(received.image.pixels.data(), width, height));
    });
    std::vector<uint8_t> bmp;
    double bitmap = median_ms(runs, [&](int) { bmp = must(codec::bmp_file_from_rgba(received.image)); });
    const std::string pictures =
        folder + "/copy_bench." + std::to_string(width) + "x" + std::to_string(height);
    const std::string saved_folder = pictures + "/Vellumark";
    double save = median_ms(runs, [&](int run) {
        must(create_folder_all(saved_folder));
        must(save_new_picture(saved_folder, 1000000000 + run, received.png));
    });
    KeepingClipboard clipboard(pictures);
    double whole = median_ms(runs, [&](int) { must(copy_png_with(clipboard, url)); });
    std::filesystem::remove_all(pictures);

    std::printf("  %-44s %9.2f\n", "decode (Base64, PNG to RGBA)", decode);
    std::printf("  %-44s %9.2f\n", "  of which Base64 alone", base64);
    std::printf("  %-44s %9.2f   %s\n", "  of which PNG to RGBA alone", png_decode,
                fast_path ? "fast path" : "libspng");
    std::printf("  %-44s %9.2f\n", "  (PNG to RGBA through libspng alone)", libspng_decode);
    std::printf("  %-44s %9.2f   %.2f MB\n", "clipboard encode (image/png)", encode,
                clipboard_png.size() / 1e6);
    std::printf("  %-44s %9.2f   %.2f MB\n", "bitmap (image/bmp)", bitmap, bmp.size() / 1e6);
    std::printf("  %-44s %9.2f\n", "save (write, fsync, name, fsync folder)", save);
    std::printf("  %-44s %9.2f\n", "sum of the steps", decode + encode + bitmap + save);
    std::printf("  %-44s %9.2f\n", "copy_png_with, whole", whole);
}

} // namespace

int main(int argc, char** argv)
{
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    std::string folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path().string();
    std::printf("copy_png, step by step (saving into %s)\n", folder.c_str());
    bench_size(1920, 1080, runs, folder);
    bench_size(3840, 2160, runs, folder);
    return 0;
}
