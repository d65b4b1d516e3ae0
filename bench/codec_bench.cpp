// Times the picture codec on synthetic desktop screenshots, capture side and copy side.
// Usage: codec_bench [runs]   (default 15; the median of the runs is shown)

#include "codec/base64.h"
#include "codec/bitmap.h"
#include "codec/data_url.h"
#include "codec/pixel_order.h"
#include "codec/png_decode.h"
#include "codec/png_encode.h"
#include "desktop_picture.h"
#include "spng_encode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <spng.h>
#include <string>
#include <vector>

using namespace vm;

namespace {

struct Timing {
    double median_ms;     // wall clock
    double median_cpu_ms; // all threads of the process; unlike the wall clock, barely
                          // moved by other programs competing for the processors
    double first_ms;      // the first run, which also pays for fresh memory pages
};

double cpu_now_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes the values by copy, so the sort leaves the caller's list in run order and time_runs can
// still read the first run from it. With an even count it gives the upper of the two middle
// values: 1, 2, 3, 4 gives 3. The list must not be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Needs at least one run, since front() and median both read a value. The CPU clock is read inside
// the wall clock's interval, so the wall time includes the small cost of those readings.
Timing time_runs(int runs, const std::function<void()>& work)
{
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        double cpu_start = cpu_now_ms();
        work();
        cpu.push_back(cpu_now_ms() - cpu_start);
        wall.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    return {median(wall), median(cpu), wall.front()};
}

void row(const char* name, Timing t, const std::string& note = {})
{
    std::printf("  %-34s %9.2f %9.2f %9.2f   %s\n", name, t.median_ms, t.median_cpu_ms, t.first_ms,
                note.c_str());
}

std::string megabytes(size_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f MB", bytes / 1e6);
    return text;
}

// Unwraps a result or ends the whole program with status 1, so the timed lambdas need no error
// path and no row is printed for a failed step.
template <typename T> T must(Result<T> result)
{
    if (result.is_error()) {
        std::fprintf(stderr, "failed: %s\n", result.error().text.c_str());
        std::exit(1);
    }
    return result.release_value();
}

// Each step works on what an earlier one left behind: png becomes url, url becomes decoded_png,
// that becomes image, and image feeds the bitmap and the re-encode. A step moved before its source
// would be timed on empty input.
void bench_size(uint32_t width, uint32_t height, int runs)
{
    const bench::DesktopPicture picture = bench::make_desktop_picture(width, height);
    const size_t pixels = size_t(width) * height;
    std::printf("\n%u x %u (%s of RGBA), %d runs\n", width, height, megabytes(picture.rgba.size()).c_str(),
                runs);
    std::printf("  %-34s %9s %9s %9s\n", "", "median ms", "cpu ms", "first ms");

    std::printf(" capture side\n");
    // The swap overwrites its buffer, so it gets a copy; picture.rgba must stay untouched for the
    // encoders and for the comparison after decoding.
    std::vector<uint8_t> grab = picture.rgba;
    row("BGRX -> RGBA swap (in place)",
        time_runs(runs, [&] { codec::bgrx_to_rgba_in_place(grab.data(), pixels); }));

    std::vector<uint8_t> png;
    auto encode = [&](unsigned threads) {
        return time_runs(
            runs, [&] { png = must(codec::png_encode_rgba(picture.rgba.data(), width, height, {threads})); });
    };
    // The timing has its own statement because C++ does not fix the order in which arguments are
    // evaluated: inside the call to row, png.size() could be read before the encoder had filled
    // png.
    Timing one_thread = encode(1);
    row("PNG encode, ours, 1 thread", one_thread, megabytes(png.size()));
    Timing two_threads = encode(2);
    row("PNG encode, ours, 2 threads", two_threads, megabytes(png.size()));
    Timing automatic = encode(0);
    row("PNG encode, ours, default", automatic, megabytes(png.size()));

    // The reference encoder is slow; fewer runs keep the benchmark short.
    const int reference_runs = std::max(3, runs / 3);
    // 15 runs give max(3, 5) = 5 reference runs, and 1 run still gives 3.
    std::vector<uint8_t> reference;
    Timing t = time_runs(reference_runs, [&] {
        reference = bench::spng_encode(picture, {1, SPNG_FILTER_CHOICE_ALL});
    });
    row("PNG encode, libspng level 1, all", t, megabytes(reference.size()));
    t = time_runs(reference_runs, [&] {
        reference = bench::spng_encode(picture, {1, SPNG_DISABLE_FILTERING});
    });
    row("PNG encode, libspng level 1, none", t, megabytes(reference.size()));

    std::string url;
    t = time_runs(runs, [&] { url = codec::png_data_url(png); });
    row("Base64 encode (data URL)", t, megabytes(url.size()));

    std::printf(" copy side\n");
    std::vector<uint8_t> decoded_png;
    row("Base64 decode",
        time_runs(runs, [&] { decoded_png = must(codec::base64_decode(codec::data_url_payload(url))); }));
    codec::RgbaImage image;
    row("PNG decode (libspng, to RGBA)",
        time_runs(runs, [&] { image = must(codec::png_decode_rgba(decoded_png)); }));
    // PNG and Base64 are lossless, so the decoded bytes, alpha included, must equal the source.
    // The steps below are not timed on a wrong picture.
    if (image.pixels != picture.rgba) {
        std::fprintf(stderr, "round trip changed the pixels\n");
        std::exit(1);
    }
    std::vector<uint8_t> bmp;
    t = time_runs(runs, [&] { bmp = must(codec::bmp_file_from_rgba(image)); });
    row("bitmap build (image/bmp)", t, megabytes(bmp.size()));
    std::vector<uint8_t> again;
    t = time_runs(
        runs, [&] { again = must(codec::png_encode_rgba(image.pixels.data(), image.width, image.height)); });
    row("PNG re-encode, ours, default", t, megabytes(again.size()));
}

} // namespace

int main(int argc, char** argv)
{
    // atoi gives 0 for text that is not a number, and max turns that into 1, so the medians have a
    // value to pick.
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    bench_size(1920, 1080, runs);
    bench_size(3840, 2160, runs);
    return 0;
}
