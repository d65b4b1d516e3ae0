/*
 * Moves and clicks a pointer through the wlroots virtual pointer protocol, on a connection of its
 * own. Opening it binds the needed globals and creates the pointer. Each move or button event is
 * then closed by a frame and a roundtrip, so a call returns after the compositor has handled it.
 * The last position asked for is kept, and a glide starts from there.
 */
#include "virtual_pointer.h"

#include "platform/wayland/outputs.h"
#include "wayland/wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace vm::wayland::test {

// The smallest box around all outputs, in logical pixels. Outputs of 1920 x 1080 at (0, 0) and 640
// x 512 at (1920, 0) give 2560 x 1080. Without outputs the box is empty, which open refuses.
Rect layout_box(const Outputs& outputs)
{
    auto const list = outputs.list();
    if (list.empty())
        return {};
    int32_t left = list[0].logical.x, top = list[0].logical.y;
    int32_t right = left, bottom = top;
    for (auto& info : list) {
        auto const& r = info.logical;
        left = std::min(left, r.x);
        top = std::min(top, r.y);
        right = std::max(right, r.x + int32_t(r.width));
        bottom = std::max(bottom, r.y + int32_t(r.height));
    }
    return Rect{left, top, uint32_t(right - left), uint32_t(bottom - top)};
}

struct VirtualPointer::Impl {
    wl_display* display = nullptr;
    wl_seat* seat = nullptr;
    zwlr_virtual_pointer_manager_v1* manager = nullptr;
    zwlr_virtual_pointer_v1* pointer = nullptr;
    Rect layout;
    // The last place asked for, not one read from the compositor: until the first move it is (0,
    // 0), wherever the pointer really is.
    int32_t x = 0;
    int32_t y = 0;

    // Also runs when open gives up halfway, hence the null checks. The objects go before the
    // display they belong to.
    ~Impl()
    {
        if (pointer)
            zwlr_virtual_pointer_v1_destroy(pointer);
        if (seat)
            wl_seat_destroy(seat);
        // Frees only the client's side and sends no request; the compositor drops its own when the
        // connection closes.
        if (manager)
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager));
        if (display) {
            // Makes sure the compositor has seen the requests above before the connection closes.
            wl_display_roundtrip(display);
            wl_display_disconnect(display);
        }
    }

    // Milliseconds for the events' timestamps; cut to 32 bits, they wrap after about 49 days.
    static uint32_t now()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return uint32_t(t.tv_sec * 1000 + t.tv_nsec / 1000000);
    }

    // Ends a group of events and waits until the compositor has handled it.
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
    // The first global of each kind is kept and later ones are passed over, so a second seat does
    // not replace the first.
    if (!std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) && !impl->manager)
        impl->manager = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (!std::strcmp(interface, wl_seat_interface.name) && !impl->seat)
        impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
}

void on_global_remove(void*, wl_registry*, uint32_t) noexcept {}

const wl_registry_listener registry_listener = {
    .global = on_global,
    .global_remove = on_global_remove,
};

} // namespace

Result<std::unique_ptr<VirtualPointer>> VirtualPointer::open(Rect layout)
{
    if (layout.width == 0 || layout.height == 0)
        return Error::from("the desktop's layout is empty");
    auto impl = std::make_unique<Impl>();
    impl->layout = layout;
    impl->display = wl_display_connect(nullptr);
    if (!impl->display)
        return Error::from("the virtual pointer cannot connect to the compositor");
    wl_registry* registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(registry, &registry_listener, impl.get());
    // on_global runs inside this call, so the manager and seat are known once it returns.
    wl_display_roundtrip(impl->display);
    wl_registry_destroy(registry);
    // Only the manager is required: the protocol allows a null seat and leaves the choice to the
    // compositor.
    if (!impl->manager)
        return Error::from("the compositor offers no zwlr_virtual_pointer_manager_v1");
    impl->pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(impl->manager, impl->seat);
    wl_display_roundtrip(impl->display);
    return std::unique_ptr<VirtualPointer>(new VirtualPointer(std::move(impl)));
}

VirtualPointer::VirtualPointer(std::unique_ptr<Impl> impl) : m(std::move(impl)) {}

VirtualPointer::~VirtualPointer() = default;

void VirtualPointer::move_to(int32_t x, int32_t y)
{
    m->x = x;
    m->y = y;
    // The protocol counts from 0 to the given extent, so the layout's origin is taken off: with a
    // layout starting at -1920, x = -1920 is sent as 0. A point left of or above the layout would
    // wrap to a huge number.
    zwlr_virtual_pointer_v1_motion_absolute(m->pointer, Impl::now(), uint32_t(x - m->layout.x),
                                            uint32_t(y - m->layout.y), m->layout.width, m->layout.height);
    m->send();
}

void VirtualPointer::glide_to(int32_t x, int32_t y, int steps)
{
    // Copied first, because move_to overwrites the position with each step. Multiplying before
    // dividing makes the last step land exactly: from 0 to 10 in four steps gives 2, 5, 7, 10.
    int32_t const x0 = m->x, y0 = m->y;
    for (int i = 1; i <= steps; ++i)
        move_to(x0 + (x - x0) * i / steps, y0 + (y - y0) * i / steps);
}

void VirtualPointer::press()
{
    zwlr_virtual_pointer_v1_button(m->pointer, Impl::now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
    m->send();
}

void VirtualPointer::release()
{
    zwlr_virtual_pointer_v1_button(m->pointer, Impl::now(), BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
    m->send();
}

} // namespace vm::wayland::test
