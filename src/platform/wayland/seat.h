#pragma once

// The seat's pointer and keyboard, and the routing of what they do to the surfaces of
// this program that have their focus.

#include <cstdint>
#include <functional>
#include <map>

struct wl_keyboard;
struct wl_pointer;
struct wl_seat;
struct wl_surface;
struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace vm::wayland {

// What one surface hears. Positions are the surface's own, in logical pixels; buttons are
// Linux input codes (BTN_LEFT ...); keys are XKB key symbols, as the seat's key map
// (whoever sent it, a virtual keyboard too) names them.
struct SurfaceInput {
    std::function<void(uint32_t serial, double x, double y)> enter;
    std::function<void(double x, double y, uint32_t time)> motion;
    std::function<void(uint32_t button, bool pressed, uint32_t time)> button;
    std::function<void()> leave;
    std::function<void(uint32_t keysym, bool pressed, uint32_t time)> key;
};

class Seat {
  public:
    Seat(wl_seat*, uint32_t global);
    ~Seat();
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;

    wl_seat* handle() const { return m_seat; }
    uint32_t global() const { return m_global; }
    // Null while the seat has no pointer (no mouse, touchpad or virtual pointer).
    wl_pointer* pointer() const { return m_pointer; }

    // Sends what happens on `surface` to `input`, which must stay valid until unrouted.
    void route(wl_surface*, SurfaceInput*);
    void unroute(wl_surface*);

    // For the listeners.
    void set_capabilities(uint32_t);
    SurfaceInput* pointer_target() const;
    SurfaceInput* keyboard_target() const;
    void set_pointer_focus(wl_surface* surface) { m_pointer_focus = surface; }
    void set_keyboard_focus(wl_surface* surface) { m_keyboard_focus = surface; }
    void use_keymap(const char* text);
    void update_modifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
    uint32_t keysym_of(uint32_t key) const;

  private:
    wl_seat* m_seat;
    uint32_t m_global;
    wl_pointer* m_pointer = nullptr;
    wl_keyboard* m_keyboard = nullptr;
    xkb_context* m_xkb = nullptr;
    xkb_keymap* m_keymap = nullptr;
    xkb_state* m_state = nullptr;
    wl_surface* m_pointer_focus = nullptr;
    wl_surface* m_keyboard_focus = nullptr;
    std::map<wl_surface*, SurfaceInput*> m_routes;
};

} // namespace vm::wayland
