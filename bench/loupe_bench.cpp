// Pointer move to loupe painted on the selection page, over a frozen 3840 x 2160 picture:
// the real page in the real web engine, the pointer moved through the X server, and the
// time taken from the page's own clock: from the move event's dispatch in the page to the
// end of the task that follows the frame which drew the loupe (the frame has been painted
// by then).
//
//   tests/with-display.sh --size 3840x2160 -- build/bench/loupe_bench [MOVES]

#include "app/identity.h"
#include "codec/data_url.h"
#include "codec/png_encode.h"
#include "desktop_picture.h"
#include "web_harness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gdk/gdk.h>
#include <string>
#include <vector>

extern const vm::shell::PageTable vellumark_pages;

using namespace vm;

int main(int argc, char** argv)
{
    int const moves = argc > 1 ? std::max(5, std::atoi(argv[1])) : 200;
    gtk_init(&argc, &argv);
    GdkRectangle screen{};
    gdk_monitor_get_geometry(gdk_display_get_monitor(gdk_display_get_default(), 0), &screen);
    int const scale = gdk_monitor_get_scale_factor(gdk_display_get_monitor(gdk_display_get_default(), 0));
    uint32_t const width = uint32_t(screen.width * scale), height = uint32_t(screen.height * scale);

    auto picture = bench::make_desktop_picture(width, height);
    std::string shot =
        codec::png_data_url(codec::png_encode_rgba(picture.rgba.data(), width, height).value());

    shell::CommandTable commands;
    commands["take_shot"] = {{}, [&](shell::App&, shell::Args&) -> Result<json::Value> {
                                 return json::Value(std::exchange(shot, std::string()));
                             }};
    commands["take_windows"] = {
        {}, [](shell::App&, shell::Args&) -> Result<json::Value> {
            return json::Value(json::Object{{"pointer", json::Value()}, {"windows", json::Array{}}});
        }};
    commands["warp_pointer"] = {
        {{"x", shell::ArgKind::Number}, {"y", shell::ArgKind::Number}},
        [](shell::App&, shell::Args&) -> Result<json::Value> { return json::Value(false); }};
    commands["open_card"] = {{},
                             [](shell::App&, shell::Args&) -> Result<json::Value> { return json::Value(); }};
    test::WebHarness harness(std::move(commands), &vellumark_pages, page_permissions());

    shell::WindowOptions options;
    options.label = "select";
    options.page = "select.html";
    options.inner_size = {{double(screen.width), double(screen.height)}};
    options.decorations = false;
    options.resizable = false;
    harness.open(options);
    auto* window = harness.app().window("select");
    gtk_window_move(window->gtk_window(), screen.x, screen.y);
    gtk_widget_show_all(GTK_WIDGET(window->gtk_window()));
    // Timed in the page: each move until the frame after it has been painted, and the
    // loupe's own drawing within that frame. VELLUMARK_LOUPE_BASELINE=1 times the same
    // moves with nothing following the pointer, for the frame's cost on its own.
    std::string script =
        "while (!shot.naturalWidth) await new Promise(r => setTimeout(r, 20));"
        "window.__painted = []; window.__drawing = [];"
        "const draw = drawLoupe;"
        "drawLoupe = () => { const t = performance.now(); draw(); __drawing.push(performance.now() - t); };"
        // The move as the page's script first sees it, ahead of the page's own handler; the
        // paint once the frame that the page's handler asked for has been painted.
        "let t0 = 0;"
        "addEventListener('pointermove', () => { t0 = performance.now(); }, true);"
        "addEventListener('pointermove', () => { const start = t0;"
        "  requestAnimationFrame(() => setTimeout(() => __painted.push(performance.now() - start), 0)); });"
        "return shot.naturalWidth;";
    if (std::getenv("VELLUMARK_LOUPE_BASELINE"))
        script = "update = () => {};" + script;
    auto ready = harness.run_js("select", script);
    if (ready.is_error()) {
        std::fprintf(stderr, "the page did not load its picture: %s\n", ready.error().text.c_str());
        return 1;
    }

    GdkDisplay* display = gdk_display_get_default();
    GdkDevice* mouse = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    std::vector<double> times;
    for (int i = 0; i < moves; ++i) {
        // Over the whole screen, edges included, so that the loupe flips too.
        int const x = screen.x + (i * 397) % screen.width, y = screen.y + (i * 211) % screen.height;
        gdk_device_warp(mouse, gdk_display_get_default_screen(display), x, y);
        gdk_display_flush(display);
        auto got = harness.run_js("select",
                                  "while (__painted.length === 0) await new Promise(r => setTimeout(r, 1));"
                                  "return __painted.splice(0).pop();");
        if (got.is_error()) {
            std::fprintf(stderr, "no paint after move %d: %s\n", i, got.error().text.c_str());
            return 1;
        }
        times.push_back(std::stod(got.value()));
    }
    auto drawing =
        harness.run_js("select", "__drawing.sort((a, b) => a - b);"
                                 "return __drawing.length ? __drawing[__drawing.length >> 1] : 0;");
    std::sort(times.begin(), times.end());
    std::printf("loupe: pointer move to painted over a %ux%u picture (scale %d), %d moves: median %.2f ms, "
                "90th percentile %.2f ms, largest %.2f ms; drawing the loupe: median %s ms\n",
                width, height, scale, moves, times[times.size() / 2], times[times.size() * 9 / 10],
                times.back(), drawing.is_error() ? "?" : drawing.value().c_str());
    return 0;
}
