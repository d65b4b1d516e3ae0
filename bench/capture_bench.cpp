// Capture latency on a real X server: from a Ctrl+Shift+S key event (XTest) to the
// selection window painted with the frozen, dimmed picture, with `scrot` grabbing and
// writing one PNG as the same-run reference; plus the stages of the capture path.
//
//   capture_bench [--runs N] [--trace FILE]   (vellumark must be running on $DISPLAY)
//
// With --trace, FILE is the one that vellumark writes its stage marks to (it was started
// with VELLUMARK_TRACE=FILE): every stage of every capture is then timed from the key.

#include "codec/data_url.h"
#include "codec/png_encode.h"
#include "desktop_picture.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"
#include "root_picture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

static double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

static uint32_t pixel_at(Display* display, int x, int y)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
    uint32_t value = image ? uint32_t(XGetPixel(image, 0, 0)) & 0xffffff : 0;
    if (image)
        XDestroyImage(image);
    return value;
}

static uint32_t dim(uint32_t rgb)
{
    auto channel = [](uint32_t c) { return uint32_t(c * 0.65 + 0.5); };
    return channel(rgb >> 16 & 255) << 16 | channel(rgb >> 8 & 255) << 8 | channel(rgb & 255);
}

static bool near(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16}) {
        if (std::abs(int(a >> shift & 255) - int(b >> shift & 255)) > 3)
            return false;
    }
    return true;
}

static void tap(Display* display, std::initializer_list<KeySym> keys)
{
    for (KeySym k : keys)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, k), True, CurrentTime);
    for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, *it), False, CurrentTime);
    XFlush(display);
}

static bool wait_for(const std::function<bool()>& done, double limit_ms)
{
    auto start = Clock::now();
    while (!done()) {
        if (ms_since(start) > limit_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

// The marks of one capture, in ms from the key press: the first line of each name, and
// under "painting draw" the last draw of the selection view before the overlay was seen.
static std::map<std::string, double> read_marks(const std::string& path, Clock::time_point key, double seen)
{
    std::map<std::string, double> marks;
    std::ifstream file(path);
    std::string line;
    int64_t origin = std::chrono::duration_cast<std::chrono::nanoseconds>(key.time_since_epoch()).count();
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        int64_t ns = 0;
        std::string name;
        if (!(fields >> ns) || !std::getline(fields >> std::ws, name))
            continue;
        double at = (ns - origin) / 1e6;
        marks.emplace(name, at);
        if (name == "drawn select" && at <= seen)
            marks["painting draw"] = at;
    }
    return marks;
}

// The stages of a capture, by the mark that ends each.
struct Stage {
    const char* mark;
    const char* what;
};
static const Stage stages[] = {
    {"capture", "key -> capture entry"},
    {"freeze frame sent", "freeze frame sent to the X server"},
    {"frozen", "freeze frame up (synced)"},
    {"window process", "window process started"},
    {"window process ready", "window process ready (display open)"},
    {"grabbed", "grab"},
    {"encoded", "png encode"},
    {"data url", "base64 + data url"},
    {"window select", "window created"},
    {"load committed select", "page committed"},
    {"page start select", "page script starts"},
    {"page call take_shot select", "take_shot sent"},
    {"call take_shot", "take_shot received"},
    {"answered take_shot", "take_shot answered"},
    {"page answer take_shot select", "answer reached the page"},
    {"page show select", "picture loaded (show asked)"},
    {"show select", "show request handled"},
    {"mapped select", "window mapped"},
    {"drawn select", "first draw of the view"},
    {"page painted under the freeze frame", "page painted under the freeze frame"},
    {"handed over", "page took over from the freeze frame"},
};

static double scrot_once()
{
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("scrot", "scrot", "-o", "/tmp/capture-bench-scrot.png", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return ms_since(start);
}

int main(int argc, char** argv)
{
    int runs = 15;
    std::string trace;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--trace") == 0)
            trace = argv[i + 1];
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "capture_bench: no display\n");
        return 1;
    }
    int width = DisplayWidth(display, DefaultScreen(display));
    int height = DisplayHeight(display, DefaultScreen(display));
    auto picture = vm::bench::make_desktop_picture(width, height);
    vm::test::show_on_root(display, picture.rgba.data(), picture.width, picture.height);

    // Stages of the capture path, in this process, on the same screen.
    std::vector<double> grab, encode, base64;
    vm::Rect screen_rect{0, 0, uint32_t(width), uint32_t(height)};
    for (int i = 0; i < runs; ++i) {
        auto t = Clock::now();
        auto grabbed = vm::x11::grab_rect(display, screen_rect);
        grab.push_back(ms_since(t));
        if (grabbed.is_error()) {
            std::fprintf(stderr, "grab: %s\n", grabbed.error().text.c_str());
            return 1;
        }
        t = Clock::now();
        auto png = vm::codec::png_encode_rgba(grabbed.value().pixels(), width, height);
        encode.push_back(ms_since(t));
        t = Clock::now();
        auto url = vm::codec::png_data_url(png.value());
        base64.push_back(ms_since(t));
    }

    // The whole road to a painted overlay, probed at a point away from the hint.
    int px = width / 3, py = height * 2 / 3;
    uint32_t before = pixel_at(display, px, py);
    uint32_t expected = dim(before);
    std::vector<double> overlay;
    std::map<std::string, std::vector<double>> marks;
    // Captures during which the probe saw something that was neither the desktop nor
    // the dimmed overlay: the window's empty frame, before its page had painted.
    int flashes = 0;
    for (int i = 0; i < runs; ++i) {
        if (!trace.empty())
            std::ofstream(trace, std::ios::trunc);
        auto t = Clock::now();
        tap(display, {XK_Control_L, XK_Shift_L, XK_s});
        bool flashed = false;
        if (!wait_for(
                [&] {
                    uint32_t seen = pixel_at(display, px, py);
                    flashed = flashed || (!near(seen, before) && !near(seen, expected));
                    return near(seen, expected);
                },
                10000)) {
            std::fprintf(stderr,
                         "capture_bench: the selection window did not appear (is vellumark running?)\n");
            return 1;
        }
        overlay.push_back(ms_since(t));
        flashes += flashed;
        if (!trace.empty()) {
            // The page's stages come after the frozen screen: wait for its hand-over.
            wait_for([&] { return read_marks(trace, t, overlay.back()).contains("handed over"); }, 10000);
            for (auto& [name, at] : read_marks(trace, t, overlay.back()))
                marks[name].push_back(at);
        }
        tap(display, {XK_Escape});
        if (!wait_for([&] { return near(pixel_at(display, px, py), before); }, 10000)) {
            std::fprintf(stderr, "capture_bench: the selection window did not close\n");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Release of a 400 x 300 drag to the card shown with its picture, the user having
    // selected for a while (the card's page is prepared meanwhile, as while a user drags).
    std::vector<double> release_to_card;
    std::map<std::string, std::vector<double>> card_marks;
    {
        int sx = width / 5, sy = height / 5, sw = 400, sh = 300;
        int card_left = (width - (sw + 20)) / 2, card_top = (height - (sh + 72)) / 2;
        int inside = 20;
        uint32_t crop_pixel = pixel_at(display, sx + inside, sy + inside);
        auto move = [&](int x, int y) {
            XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
            XFlush(display);
        };
        for (int i = 0; i < runs; ++i) {
            move(width / 2, height / 2);
            if (!trace.empty())
                std::ofstream(trace, std::ios::trunc);
            auto key = Clock::now();
            tap(display, {XK_Control_L, XK_Shift_L, XK_s});
            if (!wait_for([&] { return near(pixel_at(display, px, py), expected); }, 10000))
                return std::fprintf(stderr, "capture_bench: no frozen screen for the card run\n"), 1;
            // The drag starts once the page has taken over, as when a user takes a moment to
            // aim; the card's page loads while the drag goes on.
            if (trace.empty() ||
                !wait_for([&] { return read_marks(trace, key, 0).contains("handed over"); }, 15000))
                std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            // A hand's drag: a third of a second across, then still for a moment before the
            // release (a faster one only queues moves the page must paint first).
            move(sx, sy);
            XTestFakeButtonEvent(display, 1, True, CurrentTime);
            for (int step = 1; step <= 12; ++step) {
                move(sx + sw * step / 12, sy + sh * step / 12);
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            auto t = Clock::now();
            XTestFakeButtonEvent(display, 1, False, CurrentTime);
            XFlush(display);
            if (!wait_for(
                    [&] {
                        return near(pixel_at(display, card_left + 11 + inside, card_top + 11 + inside),
                                    crop_pixel);
                    },
                    10000))
                return std::fprintf(stderr, "capture_bench: the card did not show its picture\n"), 1;
            release_to_card.push_back(ms_since(t));
            if (!trace.empty()) {
                for (auto& [name, at] : read_marks(trace, t, release_to_card.back()))
                    card_marks[name].push_back(at);
            }
            tap(display, {XK_Escape});
            if (!wait_for([&] { return near(pixel_at(display, px, py), before); }, 10000))
                return std::fprintf(stderr, "capture_bench: the card did not close\n"), 1;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    }

    std::vector<double> scrot;
    for (int i = 0; i < runs; ++i)
        scrot.push_back(scrot_once());

    std::printf("capture at %dx%d, medians of %d runs (ms)\n", width, height, runs);
    std::printf("  grab                 %8.1f\n", median(grab));
    std::printf("  png encode           %8.1f\n", median(encode));
    std::printf("  base64 + data url    %8.1f\n", median(base64));
    if (!trace.empty()) {
        std::printf("  in vellumark, ms from the key: at (median), stage (median of the differences)\n");
        const char* previous = nullptr;
        for (auto& stage : stages) {
            auto it = marks.find(stage.mark);
            if (it == marks.end())
                continue;
            double at = median(it->second);
            double step = at;
            if (previous && marks.contains(previous) && marks[previous].size() == it->second.size()) {
                std::vector<double> d;
                for (size_t k = 0; k < it->second.size(); ++k)
                    d.push_back(it->second[k] - marks[previous][k]);
                step = median(d);
            }
            std::printf("    %-32s %8.1f %8.1f\n", stage.what, at, step);
            previous = stage.mark;
        }
    }
    if (!card_marks.empty()) {
        std::printf("  in vellumark, ms from the release (median)\n");
        for (const char* mark :
             {"page pointerup select", "page call open_card select", "call open_card", "answered open_card",
              "show card", "call take_shot", "mapped card", "page answer take_shot card", "drawn card"}) {
            if (auto it = card_marks.find(mark); it != card_marks.end())
                std::printf("    %-32s %8.1f\n", mark, median(it->second));
        }
    }
    std::printf("  key -> painted overlay %6.1f\n", median(overlay));
    std::printf("  release -> card with its picture %6.1f (400x300)\n", median(release_to_card));
    std::printf("  captures with a flash %3d of %d\n", flashes, runs);
    std::printf("  scrot grab + write   %8.1f\n", median(scrot));
    std::printf("  ratio overlay/scrot  %8.2f\n", median(overlay) / median(scrot));
    std::printf("  ratio card/scrot     %8.2f\n", median(release_to_card) / median(scrot));
    XCloseDisplay(display);
    return 0;
}
