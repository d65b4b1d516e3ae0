// Times the Wayland platform pieces on a running compositor, from inside the process:
//
//   wayland_probe grab OUTPUT [FILE.ppm]   the screen copy of one output (and its PPM file)
//   wayland_probe locate X Y               the output under the pointer, put at X, Y in the
//                                          layout by a virtual pointer beforehand
//   wayland_probe freeze OUTPUT [here]     grab, then the frozen screen up to its first frame
//                                          (dimmed here rather than by the compositor)
//
// Each prints one line of milliseconds from the request. `grab` with a file is what
// `grim -t ppm -o OUTPUT FILE` does, for timing both from outside.

#include "platform/wayland/connection.h"
#include "platform/wayland/freeze_surface.h"
#include "platform/wayland/outputs.h"
#include "platform/wayland/pointer_locator.h"
#include "platform/wayland/screencopy.h"
#include "platform/wayland/seat.h"
#include "virtual_pointer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <glib.h>
#include <optional>
#include <string>
#include <wayland-client.h>

using namespace vm;
using namespace vm::wayland;

namespace {

using Clock = std::chrono::steady_clock;

// Fractional milliseconds on the steady clock, so that a change of the wall time during a run
// cannot distort a result.
double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Writes a binary PPM, which has no alpha: each four-byte pixel loses its last byte. One row is
// packed at a time, so the extra memory is a single row.
bool write_ppm(const Picture& picture, const char* path)
{
    FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%u %u\n255\n", picture.width(), picture.height());
    std::string row(size_t(picture.width()) * 3, '\0');
    for (uint32_t y = 0; y < picture.height(); ++y) {
        // Source rows follow each other without padding: in a picture 100 pixels wide, row 2
        // starts at byte 2 * 100 * 4 = 800. The cast to size_t comes first so that the product is
        // not computed in 32 bits.
        const uint8_t* in = picture.pixels() + size_t(y) * picture.width() * 4;
        for (uint32_t x = 0; x < picture.width(); ++x) {
            row[x * 3] = char(in[x * 4]);
            row[x * 3 + 1] = char(in[x * 4 + 1]);
            row[x * 3 + 2] = char(in[x * 4 + 2]);
        }
        std::fwrite(row.data(), 1, row.size(), file);
    }
    // Closing flushes what stdio still buffers, so an error in that last write shows up only here.
    return std::fclose(file) == 0;
}

// Runs the main loop until the compositor has handled every request made so far.
void sync(Connection& wayland)
{
    bool done = false;
    static const wl_callback_listener listener = {
        .done =
            [](void* done, wl_callback* callback, uint32_t) noexcept {
                *static_cast<bool*>(done) = true;
                wl_callback_destroy(callback);
            },
    };
    // The compositor handles a connection's requests in order, so the answer to this one means
    // that the earlier ones have been handled. The flush sends it before the loop below blocks
    // waiting for that answer.
    wl_callback_add_listener(wl_display_sync(wayland.display()), &listener, &done);
    wayland.flush();
    // A lost connection would never bring the answer, hence the second condition.
    while (!done && !wayland.is_lost())
        g_main_context_iteration(nullptr, TRUE);
}

// Returns the exit status as well, so that main can return it directly and a callback can store it
// in `status`.
int fail(const std::string& text)
{
    std::fprintf(stderr, "wayland_probe: %s\n", text.c_str());
    return 1;
}

} // namespace

// Connects, then runs one of the three commands. Each starts an asynchronous request and runs the
// main loop until a callback quits it, so every path through the callbacks has to end in
// g_main_loop_quit or lead to one that does. Failures to start return at once; failures reported
// later go through `status`.
int main(int argc, char** argv)
{
    if (argc < 2)
        return fail("usage: wayland_probe grab OUTPUT [FILE.ppm] | locate X Y | freeze OUTPUT [here]");
    std::string const command = argv[1];
    auto const start = Clock::now();
    auto connection = Connection::open();
    if (connection.is_error())
        return fail(connection.error().text);
    auto& wayland = *connection.value();
    // Taken apart from the command's own time: each branch starts a second clock, `asked`, just
    // before its request.
    double const connected = ms_since(start);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    int status = 0;

    if (command == "grab" && argc >= 3) {
        std::optional<Picture> picture;
        auto const asked = Clock::now();
        auto grab = ScreenGrab::start(wayland, argv[2], [&](Result<std::unique_ptr<OutputFrame>> result) {
            // A failed grab is carried over as a failed Result<Picture>, so that the one check
            // below covers both the grab and the conversion of its frame.
            auto converted = result.is_error() ? Result<Picture>(result.release_error())
                                               : OutputFrame::take_picture(result.release_value());
            if (converted.is_error())
                status = fail(converted.error().text);
            else
                picture = converted.release_value();
            g_main_loop_quit(loop);
        });
        if (grab.is_error())
            return fail(grab.error().text);
        g_main_loop_run(loop);
        if (picture) {
            // The grab time is read after the loop has ended, so it includes the conversion to a
            // Picture. The file is written after this line and is not counted.
            std::printf("connect %.1f ms, grab %.1f ms, %ux%u\n", connected, ms_since(asked),
                        picture->width(), picture->height());
            if (argc >= 4 && !write_ppm(*picture, argv[3]))
                status = fail(std::string("cannot write ") + argv[3]);
        }
    } else if (command == "locate" && argc >= 4) {
        auto pointer = test::VirtualPointer::open(test::layout_box(wayland.outputs()));
        if (pointer.is_error())
            return fail(pointer.error().text);
        // The seat and its pointer become known through events, which arrive only while the loop
        // is iterated. A lost connection ends the wait too.
        while (!(wayland.seat() && wayland.seat()->pointer()) && !wayland.is_lost())
            g_main_context_iteration(nullptr, TRUE);
        sync(wayland);
        pointer.value()->move_to(std::atoi(argv[2]), std::atoi(argv[3]));
        // The move is settled before `asked` is taken, so that placing the pointer does not count
        // as time spent locating it.
        sync(wayland);
        auto const asked = Clock::now();
        auto locator = PointerLocator::start(wayland, [&](Result<PointerSpot> result) {
            if (result.is_error())
                status = fail(result.error().text);
            else
                std::printf("connect %.1f ms, located %.1f ms: %s %.1f,%.1f (pixel %u,%u)\n", connected,
                            ms_since(asked), result.value().output.c_str(), result.value().x,
                            result.value().y, result.value().physical_x, result.value().physical_y);
            g_main_loop_quit(loop);
        });
        if (locator.is_error())
            return fail(locator.error().text);
        g_main_loop_run(loop);
    } else if (command == "freeze" && argc >= 3) {
        std::string const output = argv[2];
        // Without a fourth argument, or with one other than "here", the compositor does the
        // dimming.
        auto const dimming = argc >= 4 && std::string(argv[3]) == "here"
                                 ? FreezeSurface::Dimming::Here
                                 : FreezeSurface::Dimming::ByCompositor;
        // Declared outside the callback so that the surface outlives it: the callback returns
        // before the first frame is shown, and a surface owned there would be gone by then.
        std::unique_ptr<FreezeSurface> freeze;
        auto const asked = Clock::now();
        double grabbed = 0;
        Clock::time_point shown_from;
        auto grab = ScreenGrab::start(wayland, output, [&](Result<std::unique_ptr<OutputFrame>> result) {
            if (result.is_error()) {
                status = fail(result.error().text);
                return g_main_loop_quit(loop);
            }
            // Two separate intervals: with the frame arriving 12 ms after the request and the
            // surface shown at 30 ms, the line prints 12.0 and 18.0. The frame goes to the surface
            // as it came, without the conversion that `grab` does.
            grabbed = ms_since(asked);
            shown_from = Clock::now();
            FreezeSurface::Listener listener;
            // Runs after the enclosing callback has returned. What it captures by reference are
            // main's variables, which last until the loop has ended; a local of the callback would
            // not.
            listener.shown = [&] {
                std::printf("connect %.1f ms, grab %.1f ms, freeze shown %.1f ms after the picture\n",
                            connected, grabbed, ms_since(shown_from));
                g_main_loop_quit(loop);
            };
            auto surface = FreezeSurface::show(wayland, result.release_value(), listener, dimming);
            if (surface.is_error()) {
                status = fail(surface.error().text);
                return g_main_loop_quit(loop);
            }
            // The loop is left running on success: `shown` quits it once the first frame is up.
            freeze = surface.release_value();
        });
        if (grab.is_error())
            return fail(grab.error().text);
        g_main_loop_run(loop);
    } else {
        // Each branch checks its argument count as well as its name, so a known command with too
        // few arguments also ends here.
        return fail("unknown command " + command);
    }
    g_main_loop_unref(loop);
    return status;
}
