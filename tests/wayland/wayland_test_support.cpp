/*
 * Drives the GLib main loop from test code so that waiting for the compositor, a child process or
 * a page never stops the events being waited for. The other waits here are built on run_until:
 * each hands it a flag or condition that a callback flips during dispatch. Screenshots come from a
 * child process whose PPM output is parsed into an RgbPicture, then compared pixel by pixel with a
 * function giving the expected colour. Problems are mostly recorded as test failures along with an
 * empty or null result, so callers must still check what they get back.
 */
#include "wayland_test_support.h"

#include "platform/wayland/seat.h"

#include <algorithm>
#include <cstring>
#include <gio/gio.h>
#include <glib.h>
#include <wayland-client.h>

namespace vm::wayland::test {

// The condition is tested before the first iteration and again after the loop, so it may be called
// once more after it has already held, and must still hold then. Being true at that last call
// counts as success even if the limit has just passed.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    bool expired = false;
    // Each iteration blocks until some source is ready; this timer guarantees a wake-up when
    // nothing else happens.
    guint const timer = g_timeout_add(
        guint(limit.count()),
        [](gpointer expired) -> gboolean {
            *static_cast<bool*>(expired) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    // An expired timer has already removed itself. One still pending must go, because it would
    // later write to a local that no longer exists.
    if (!expired)
        g_source_remove(timer);
    return done();
}

bool sync(Connection& connection)
{
    bool done = false;
    // Static because libwayland keeps the pointer to the listener instead of copying it.
    static const wl_callback_listener listener = {
        .done =
            [](void* done, wl_callback* callback, uint32_t) noexcept {
                *static_cast<bool*>(done) = true;
                wl_callback_destroy(callback);
            },
    };
    // The server handles a connection's requests in order, so this callback's done event follows
    // the handling of those sent before it. The flush gets them out before the loop starts
    // waiting.
    wl_callback_add_listener(wl_display_sync(connection.display()), &listener, &done);
    connection.flush();
    return run_until([&] { return done; });
}

void WaylandTest::SetUp()
{
    auto connection = Connection::open();
    ASSERT_FALSE(connection.is_error()) << connection.error().text;
    m_connection = connection.release_value();
}

OutputInfo WaylandTest::output(const std::string& name)
{
    auto info = m_connection->outputs().find(name);
    // EXPECT, not ASSERT, since the function returns a value: an unknown name fails the test but
    // yields a default OutputInfo.
    EXPECT_TRUE(info.has_value()) << "the compositor lists no output " << name;
    return info.value_or(OutputInfo{});
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds limit)
{
    std::vector<const char*> args;
    for (auto& arg : argv)
        args.push_back(arg.c_str());
    // GLib finds the end of the argument list by this null entry. The pointers borrow from argv.
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process =
        g_subprocess_newv(args.data(),
                          GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                           G_SUBPROCESS_FLAGS_STDERR_PIPE),
                          &error);
    ProcessResult result;
    if (!process) {
        result.err = error->message;
        g_error_free(error);
        return result;
    }
    struct State {
        bool done = false;
        GBytes* out = nullptr;
        GBytes* err = nullptr;
    } state;
    GBytes* stdin_bytes = g_bytes_new(input.data(), input.size());
    // Writes the input and drains both output pipes together, so a child producing much output
    // cannot block on a full pipe.
    g_subprocess_communicate_async(
        process, stdin_bytes, nullptr,
        [](GObject* source, GAsyncResult* async, gpointer data) {
            auto* state = static_cast<State*>(data);
            g_subprocess_communicate_finish(G_SUBPROCESS(source), async, &state->out, &state->err, nullptr);
            state->done = true;
        },
        &state);
    g_bytes_unref(stdin_bytes);
    if (!run_until([&] { return state.done; }, limit)) {
        g_subprocess_force_exit(process);
        // The callback writes into the local state, so the loop runs on after the kill to let it
        // finish and to collect partial output.
        run_until([&] { return state.done; }, 5s);
        result.err = "did not end within " + std::to_string(limit.count()) + " ms";
    } else {
        // A child ended by a signal has no exit status and is reported as -1.
        result.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    }
    auto const text = [](GBytes* bytes) {
        if (!bytes)
            return std::string();
        gsize size = 0;
        auto const* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        // The explicit length keeps zero bytes, which binary picture data contains. GLib may give
        // a null pointer for empty data.
        std::string copy(data ? data : "", size);
        g_bytes_unref(bytes);
        return copy;
    };
    result.out = text(state.out);
    // Appended, so a timeout message stays in front of what the child wrote.
    result.err += text(state.err);
    g_object_unref(process);
    return result;
}

namespace {

// Reads one whitespace-separated number of a PPM header.
bool header_number(const std::string& data, size_t& at, uint32_t& value)
{
    // Leaves the position just past the digits. With "P6", newline, "640 480", newline, "255",
    // newline, it goes from 2 to 6, 10 and 14; pixels then start at 15. Anything but a digit after
    // the whitespace, such as a "#" comment, makes it fail.
    while (at < data.size() && std::isspace(uint8_t(data[at])))
        ++at;
    size_t const start = at;
    while (at < data.size() && std::isdigit(uint8_t(data[at])))
        ++at;
    if (start == at)
        return false;
    value = uint32_t(std::stoul(data.substr(start, at - start)));
    return true;
}

} // namespace

RgbPicture grim(const std::string& output)
{
    auto const run = run_process({"grim", "-t", "ppm", "-o", output, "-"});
    RgbPicture picture;
    if (run.status != 0) {
        ADD_FAILURE() << "grim -o " << output << " failed: " << run.err;
        return picture;
    }
    auto const& data = run.out;
    size_t at = 2;
    uint32_t maximum = 0;
    if (data.compare(0, 2, "P6") != 0 || !header_number(data, at, picture.width) ||
        !header_number(data, at, picture.height) || !header_number(data, at, maximum) || maximum != 255) {
        ADD_FAILURE() << "grim wrote no 8-bit PPM picture";
        // A fresh picture, because the width and height may already have been filled in.
        return RgbPicture{};
    }
    ++at; // the one whitespace byte after the header
    // Widened before multiplying to avoid 32-bit overflow; 640 by 480 needs 921600 bytes.
    size_t const size = size_t(picture.width) * picture.height * 3;
    if (data.size() - at != size) {
        ADD_FAILURE() << "grim's picture holds " << data.size() - at << " bytes, not " << size;
        return RgbPicture{};
    }
    picture.rgb.assign(data.begin() + long(at), data.end());
    return picture;
}

namespace {

// Scans row by row and stops at the first mismatch. A picture of zero size has nothing to compare
// and so counts as matching; its dimensions need a check of their own.
template <typename At>
std::string difference(uint32_t width, uint32_t height, At at,
                       const std::function<Rgb(uint32_t, uint32_t)>& expected)
{
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            auto const got = at(x, y);
            auto const want = expected(x, y);
            if (!(got == want)) {
                char text[160];
                std::snprintf(text, sizeof text, "pixel (%u, %u): got %d,%d,%d, want %d,%d,%d", x, y, got.r,
                              got.g, got.b, want.r, want.g, want.b);
                return text;
            }
        }
    }
    return {};
}

} // namespace

std::string first_difference(const Picture& picture, const std::function<Rgb(uint32_t, uint32_t)>& expected)
{
    // Opacity is checked over the whole picture first, since the colour comparison ignores the
    // fourth byte. The index is linear: at width 640, pixel 1285 is (5, 2).
    for (size_t i = 0; i < size_t(picture.width()) * picture.height(); ++i) {
        if (picture.pixels()[i * 4 + 3] != 255)
            return "pixel " + std::to_string(i) + " is not opaque";
    }
    return difference(
        picture.width(), picture.height(),
        [&](uint32_t x, uint32_t y) {
            const uint8_t* p = picture.pixels() + (size_t(y) * picture.width() + x) * 4;
            return Rgb{p[0], p[1], p[2]};
        },
        expected);
}

std::string first_difference(const RgbPicture& picture,
                             const std::function<Rgb(uint32_t, uint32_t)>& expected)
{
    return difference(
        picture.width, picture.height, [&](uint32_t x, uint32_t y) { return picture.at(x, y); }, expected);
}

std::unique_ptr<VirtualPointer> add_pointer(Connection& connection)
{
    auto pointer = VirtualPointer::open(layout_box(connection.outputs()));
    if (pointer.is_error()) {
        ADD_FAILURE() << pointer.error().text;
        return nullptr;
    }
    // The seat and its pointer are looked up anew on each pass, as both may appear only while
    // events are dispatched. Returning null on failure also destroys the virtual pointer.
    if (!run_until([&] { return connection.seat() && connection.seat()->pointer(); })) {
        ADD_FAILURE() << "the seat never got the virtual pointer";
        return nullptr;
    }
    // The compositor knows of this connection's wl_pointer before the pointer moves.
    if (!sync(connection)) {
        ADD_FAILURE() << "the compositor never answered";
        return nullptr;
    }
    return pointer.release_value();
}

} // namespace vm::wayland::test
