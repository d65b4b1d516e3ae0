/*
 * Turns the Wayland events of one seat into calls on the SurfaceInput of the surface that has the
 * focus. The listeners get the Seat back from their data pointer, record the focus on enter and
 * leave, and look the target up in the route table as an event arrives. The pointer and keyboard
 * objects come and go with the seat's capabilities. A key first passes through the XKB state,
 * which the key map creates and the modifier events keep current.
 */
#include "platform/wayland/seat.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

namespace vm::wayland {

namespace {

Seat* seat_of(void* data)
{
    return static_cast<Seat*>(data);
}

// Calls a copy, so that the callback may end the surface, and the input, it belongs to.
template <typename... Args> void call(const std::function<void(Args...)>& callback, auto... args)
{
    auto copy = callback;
    copy(args...);
}

void on_pointer_enter(void* data, wl_pointer*, uint32_t serial, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y) noexcept
{
    // The focus must move first: pointer_target() looks up the focused surface, and would
    // otherwise still find the one before.
    seat_of(data)->set_pointer_focus(surface);
    if (auto* target = seat_of(data)->pointer_target(); target && target->enter)
        call(target->enter, serial, wl_fixed_to_double(x), wl_fixed_to_double(y));
}

void on_pointer_leave(void* data, wl_pointer*, uint32_t, wl_surface*) noexcept
{
    // The focus is cleared only after the callback, since the target is found through it. If the
    // callback unroutes the surface, clearing it again does no harm.
    if (auto* target = seat_of(data)->pointer_target(); target && target->leave)
        call(target->leave);
    seat_of(data)->set_pointer_focus(nullptr);
}

void on_pointer_motion(void* data, wl_pointer*, uint32_t time, wl_fixed_t x, wl_fixed_t y) noexcept
{
    if (auto* target = seat_of(data)->pointer_target(); target && target->motion)
        call(target->motion, wl_fixed_to_double(x), wl_fixed_to_double(y), time);
}

void on_pointer_button(void* data, wl_pointer*, uint32_t, uint32_t time, uint32_t button,
                       uint32_t state) noexcept
{
    if (auto* target = seat_of(data)->pointer_target(); target && target->button)
        call(target->button, button, state == WL_POINTER_BUTTON_STATE_PRESSED, time);
}

// Events without a use here still need a handler: libwayland aborts the program when an event
// arrives whose listener entry is null.
void on_pointer_axis(void*, wl_pointer*, uint32_t, uint32_t, wl_fixed_t) noexcept {}
void on_pointer_frame(void*, wl_pointer*) noexcept {}
void on_pointer_axis_source(void*, wl_pointer*, uint32_t) noexcept {}
void on_pointer_axis_stop(void*, wl_pointer*, uint32_t, uint32_t) noexcept {}
void on_pointer_axis_discrete(void*, wl_pointer*, uint32_t, int32_t) noexcept {}

// Built field by field: newer protocol versions add events this program never binds, and
// a listener spelled out in full would not compile against their headers.
const wl_pointer_listener pointer_listener = [] {
    // Entries not set below stay null, so binding the seat at a version whose pointer sends
    // further events needs handlers for them here first.
    wl_pointer_listener listener{};
    listener.enter = on_pointer_enter;
    listener.leave = on_pointer_leave;
    listener.motion = on_pointer_motion;
    listener.button = on_pointer_button;
    listener.axis = on_pointer_axis;
    listener.frame = on_pointer_frame;
    listener.axis_source = on_pointer_axis_source;
    listener.axis_stop = on_pointer_axis_stop;
    listener.axis_discrete = on_pointer_axis_discrete;
    return listener;
}();

void on_keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) noexcept
{
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        // The protocol demands a private mapping from wl_seat version 7 on; a shared one may fail
        // there.
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            seat_of(data)->use_keymap(static_cast<const char*>(text));
            // The text can go at once, as XKB compiles it into a key map of its own.
            munmap(text, size);
        }
    }
    // The descriptor belongs to the receiver of the event, so it is closed for a format that is
    // not read, too.
    close(fd);
}

void on_keyboard_enter(void* data, wl_keyboard*, uint32_t, wl_surface* surface, wl_array*) noexcept
{
    seat_of(data)->set_keyboard_focus(surface);
}

void on_keyboard_leave(void* data, wl_keyboard*, uint32_t, wl_surface*) noexcept
{
    seat_of(data)->set_keyboard_focus(nullptr);
}

void on_key(void* data, wl_keyboard*, uint32_t, uint32_t time, uint32_t key, uint32_t state) noexcept
{
    auto* seat = seat_of(data);
    // The symbol is looked up under the modifiers in force now, so the same key gives "a" or, with
    // Shift held, "A" on a usual Latin layout.
    if (auto* target = seat->keyboard_target(); target && target->key)
        call(target->key, seat->keysym_of(key), state == WL_KEYBOARD_KEY_STATE_PRESSED, time);
}

void on_modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                  uint32_t group) noexcept
{
    seat_of(data)->update_modifiers(depressed, latched, locked, group);
}

void on_repeat_info(void*, wl_keyboard*, int32_t, int32_t) noexcept {}

const wl_keyboard_listener keyboard_listener = {
    .keymap = on_keymap,
    .enter = on_keyboard_enter,
    .leave = on_keyboard_leave,
    .key = on_key,
    .modifiers = on_modifiers,
    .repeat_info = on_repeat_info,
};

void on_capabilities(void* data, wl_seat*, uint32_t capabilities) noexcept
{
    seat_of(data)->set_capabilities(capabilities);
}

void on_seat_name(void*, wl_seat*, const char*) noexcept {}

const wl_seat_listener seat_listener = {
    .capabilities = on_capabilities,
    .name = on_seat_name,
};

} // namespace

Seat::Seat(wl_seat* seat, uint32_t global)
    : m_seat(seat), m_global(global), m_xkb(xkb_context_new(XKB_CONTEXT_NO_FLAGS))
{
    // The listener keeps `this` as its data, so a Seat must stay at its address; the deleted copy
    // operations see to that.
    wl_seat_add_listener(m_seat, &seat_listener, this);
}

Seat::~Seat()
{
    // Drops the pointer and keyboard, whose listeners also hold `this`, while m_seat is still
    // there to be asked for its version.
    set_capabilities(0);
    // Release tells the compositor that the seat is no longer used, but older versions do not know
    // the request; destroy only frees the object on this side.
    if (wl_seat_get_version(m_seat) >= WL_SEAT_RELEASE_SINCE_VERSION)
        wl_seat_release(m_seat);
    else
        wl_seat_destroy(m_seat);
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    xkb_context_unref(m_xkb);
}

// Compares the wanted devices with those held, so a repeated announcement changes nothing, and 0
// drops both.
void Seat::set_capabilities(uint32_t capabilities)
{
    // The pointer and keyboard inherit the seat's version, and both gained their release request
    // in the same one, so a single test serves the two.
    bool const release = wl_seat_get_version(m_seat) >= WL_POINTER_RELEASE_SINCE_VERSION;
    bool const has_pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    if (has_pointer && !m_pointer) {
        m_pointer = wl_seat_get_pointer(m_seat);
        wl_pointer_add_listener(m_pointer, &pointer_listener, this);
    } else if (!has_pointer && m_pointer) {
        release ? wl_pointer_release(m_pointer) : wl_pointer_destroy(m_pointer);
        m_pointer = nullptr;
        // No leave event can arrive through a pointer that is gone, so the focus is cleared by
        // hand.
        m_pointer_focus = nullptr;
    }
    bool const has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (has_keyboard && !m_keyboard) {
        m_keyboard = wl_seat_get_keyboard(m_seat);
        wl_keyboard_add_listener(m_keyboard, &keyboard_listener, this);
    } else if (!has_keyboard && m_keyboard) {
        release ? wl_keyboard_release(m_keyboard) : wl_keyboard_destroy(m_keyboard);
        m_keyboard = nullptr;
        m_keyboard_focus = nullptr;
    }
}

void Seat::route(wl_surface* surface, SurfaceInput* input)
{
    // A second route for the same surface replaces the first. The map does not own the input.
    m_routes[surface] = input;
}

void Seat::unroute(wl_surface* surface)
{
    m_routes.erase(surface);
    // A surface made later may get the same address, and must not inherit the focus of this one.
    if (m_pointer_focus == surface)
        m_pointer_focus = nullptr;
    if (m_keyboard_focus == surface)
        m_keyboard_focus = nullptr;
}

SurfaceInput* Seat::pointer_target() const
{
    // Without focus the key is null, which finds nothing as long as no null surface is routed.
    auto it = m_routes.find(m_pointer_focus);
    return it == m_routes.end() ? nullptr : it->second;
}

SurfaceInput* Seat::keyboard_target() const
{
    auto it = m_routes.find(m_keyboard_focus);
    return it == m_routes.end() ? nullptr : it->second;
}

void Seat::use_keymap(const char* text)
{
    if (!m_xkb)
        return;
    xkb_keymap* keymap =
        xkb_keymap_new_from_string(m_xkb, text, XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
    // The new key map is compiled before the old one is let go, so text that does not compile
    // leaves the keyboard working as before.
    if (!keymap)
        return;
    xkb_state_unref(m_state);
    xkb_keymap_unref(m_keymap);
    m_keymap = keymap;
    // A fresh state has no modifiers set; they return with the next modifiers event.
    m_state = xkb_state_new(keymap);
}

// The compositor sends the layout as one effective group, which goes in as the locked layout; the
// two zeros are the depressed and latched layouts.
void Seat::update_modifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group)
{
    if (m_state)
        xkb_state_update_mask(m_state, depressed, latched, locked, 0, 0, group);
}

// Gives no symbol before the first key map. Linux code 30, the A key, is looked up as 38.
uint32_t Seat::keysym_of(uint32_t key) const
{
    // XKB key codes are the Linux ones plus 8, a legacy of X11.
    return m_state ? xkb_state_key_get_one_sym(m_state, key + 8) : XKB_KEY_NoSymbol;
}

} // namespace vm::wayland
