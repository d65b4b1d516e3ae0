#include "wayland_test_support.h"

#include "wayland/wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cstring>
#include <gio/gio.h>
#include <glib.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace vm::wayland::test {

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    bool expired = false;
    guint const timer = g_timeout_add(
        guint(limit.count()),
        [](gpointer expired) -> gboolean {
            *static_cast<bool*>(expired) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired)
        g_main_context_iteration(nullptr, TRUE);
    if (!expired)
        g_source_remove(timer);
    return done();
}

bool sync(Connection& connection)
{
    bool done = false;
    static const wl_callback_listener listener = {
        .done =
            [](void* done, wl_callback* callback, uint32_t) noexcept {
                *static_cast<bool*>(done) = true;
                wl_callback_destroy(callback);
            },
    };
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
    EXPECT_TRUE(info.has_value()) << "the compositor lists no output " << name;
    return info.value_or(OutputInfo{});
}

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          std::chrono::milliseconds limit)
{
    std::vector<const char*> args;
    for (auto& arg : argv)
        args.push_back(arg.c_str());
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
        run_until([&] { return state.done; }, 5s);
        result.err = "did not end within " + std::to_string(limit.count()) + " ms";
    } else {
        result.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    }
    auto const text = [](GBytes* bytes) {
        if (!bytes)
            return std::string();
        gsize size = 0;
        auto const* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string copy(data ? data : "", size);
        g_bytes_unref(bytes);
        return copy;
    };
    result.out = text(state.out);
    result.err += text(state.err);
    g_object_unref(process);
    return result;
}

namespace {

// Reads one whitespace-separated number of a PPM header.
bool header_number(const std::string& data, size_t& at, uint32_t& value)
{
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
        return RgbPicture{};
    }
    ++at; // the one whitespace byte after the header
    size_t const size = size_t(picture.width) * picture.height * 3;
    if (data.size() - at != size) {
        ADD_FAILURE() << "grim's picture holds " << data.size() - at << " bytes, not " << size;
        return RgbPicture{};
    }
    picture.rgb.assign(data.begin() + long(at), data.end());
    return picture;
}

namespace {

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

struct VirtualPointer::Impl {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    // The layout's bounding box, which absolute positions span.
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    int32_t x = 0, y = 0;
    std::vector<wl_output*> outputs;

    static uint32_t now() { return uint32_t(g_get_monotonic_time() / 1000); }

    void send()
    {
        zwlr_virtual_pointer_v1_frame(pointer);
        wl_display_roundtrip(display);
    }
};

namespace {

void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) noexcept
{
    auto* impl = static_cast<VirtualPointer::Impl*>(data);
    if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name))
        impl->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (!std::strcmp(interface, wl_seat_interface.name) && !impl->seat)
        impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener registry_listener = {on_global, on_global_remove};

} // namespace

VirtualPointer::VirtualPointer() : m(std::make_unique<Impl>())
{
    // The layout's box comes from a connection like the one under test.
    auto connection = Connection::open();
    if (connection.is_error()) {
        ADD_FAILURE() << connection.error().text;
        return;
    }
    bool first = true;
    for (auto& info : connection.value()->outputs().list()) {
        auto const& r = info.logical;
        if (first) {
            m->left = r.x, m->top = r.y, m->right = r.x + int32_t(r.width),
            m->bottom = r.y + int32_t(r.height);
            first = false;
        }
        m->left = std::min(m->left, r.x);
        m->top = std::min(m->top, r.y);
        m->right = std::max(m->right, r.x + int32_t(r.width));
        m->bottom = std::max(m->bottom, r.y + int32_t(r.height));
    }
    m->display = wl_display_connect(nullptr);
    if (!m->display) {
        ADD_FAILURE() << "the virtual pointer cannot connect to the compositor";
        return;
    }
    wl_registry* registry = wl_display_get_registry(m->display);
    wl_registry_add_listener(registry, &registry_listener, m.get());
    wl_display_roundtrip(m->display);
    wl_registry_destroy(registry);
    if (!m->manager) {
        ADD_FAILURE() << "the compositor offers no zwlr_virtual_pointer_manager_v1";
        return;
    }
    m->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(m->manager, m->seat);
    wl_display_roundtrip(m->display);
}

VirtualPointer::~VirtualPointer()
{
    if (m->pointer)
        zwlr_virtual_pointer_v1_destroy(m->pointer);
    if (m->seat)
        wl_seat_destroy(m->seat);
    if (m->display) {
        wl_display_roundtrip(m->display);
        wl_display_disconnect(m->display);
    }
}

void VirtualPointer::move_to(int32_t x, int32_t y)
{
    if (!m->pointer)
        return;
    m->x = x;
    m->y = y;
    zwlr_virtual_pointer_v1_motion_absolute(m->pointer, Impl::now(), uint32_t(x - m->left),
                                            uint32_t(y - m->top), uint32_t(m->right - m->left),
                                            uint32_t(m->bottom - m->top));
    m->send();
}

void VirtualPointer::glide_to(int32_t x, int32_t y, int steps)
{
    int32_t const x0 = m->x, y0 = m->y;
    for (int i = 1; i <= steps; ++i)
        move_to(x0 + (x - x0) * i / steps, y0 + (y - y0) * i / steps);
}

void VirtualPointer::press()
{
    if (!m->pointer)
        return;
    zwlr_virtual_pointer_v1_button(m->pointer, Impl::now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    m->send();
}

void VirtualPointer::release()
{
    if (!m->pointer)
        return;
    zwlr_virtual_pointer_v1_button(m->pointer, Impl::now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    m->send();
}

} // namespace vm::wayland::test
