#include "platform/x11/window_stack.h"

#include "platform/x11/error_trap.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace vm::x11 {

namespace {

struct XFreeDeleter {
    void operator()(void* data) const { XFree(data); }
};

// A property of 32-bit items (longs on the client's side), as many as it holds.
std::vector<unsigned long> long_property(Display* display, Window window, Atom property, Atom type)
{
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 65536, False, type, &actual_type, &format, &count,
                           &after, &data) != Success)
        return {};
    std::unique_ptr<unsigned char, XFreeDeleter> owned(data);
    if (!data || actual_type != type || format != 32)
        return {};
    auto* items = reinterpret_cast<unsigned long*>(data);
    return {items, items + count};
}

// Left, right, top and bottom.
using Extents = std::array<long, 4>;

Extents extents(Display* display, Window window, Atom property)
{
    auto items = long_property(display, window, property, XA_CARDINAL);
    if (items.size() != 4)
        return {};
    return {long(items[0]), long(items[1]), long(items[2]), long(items[3])};
}

class Atoms {
  public:
    explicit Atoms(Display* display)
    {
        const char* names[] = {
            "_NET_CLIENT_LIST_STACKING", "_NET_FRAME_EXTENTS",  "_GTK_FRAME_EXTENTS",         "_NET_WM_STATE",
            "_NET_WM_STATE_HIDDEN",      "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DESKTOP"};
        XInternAtoms(display, const_cast<char**>(names), int(m_atoms.size()), False, m_atoms.data());
    }
    Atom stacking() const { return m_atoms[0]; }
    Atom frame_extents() const { return m_atoms[1]; }
    Atom gtk_frame_extents() const { return m_atoms[2]; }
    Atom state() const { return m_atoms[3]; }
    Atom hidden() const { return m_atoms[4]; }
    Atom type() const { return m_atoms[5]; }
    Atom desktop_type() const { return m_atoms[6]; }

  private:
    std::array<Atom, 7> m_atoms{};
};

// The window on the root, where it is viewable: `frame` adds the window manager's frame
// extents, and takes off the shadow margins that a window drawing its own frame leaves
// around it.
std::optional<Rect> placed(Display* display, Window window, const Atoms& atoms, bool frame)
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable ||
        attributes.c_class == InputOnly)
        return std::nullopt;
    if (frame) {
        auto states = long_property(display, window, atoms.state(), XA_ATOM);
        if (std::find(states.begin(), states.end(), atoms.hidden()) != states.end())
            return std::nullopt;
        // The desktop's own background window is no window to take: pointing at it points
        // at nothing.
        auto types = long_property(display, window, atoms.type(), XA_ATOM);
        if (std::find(types.begin(), types.end(), atoms.desktop_type()) != types.end())
            return std::nullopt;
    }
    int root_x = 0, root_y = 0;
    Window child = None;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &root_x, &root_y, &child))
        return std::nullopt;
    // The origin of the window's inside; its border lies around it.
    long left = attributes.border_width, top = attributes.border_width;
    long width = attributes.width + 2L * attributes.border_width;
    long height = attributes.height + 2L * attributes.border_width;
    if (frame) {
        auto [frame_left, frame_right, frame_top, frame_bottom] =
            extents(display, window, atoms.frame_extents());
        auto [shadow_left, shadow_right, shadow_top, shadow_bottom] =
            extents(display, window, atoms.gtk_frame_extents());
        left += frame_left - shadow_left;
        top += frame_top - shadow_top;
        width += frame_left + frame_right - shadow_left - shadow_right;
        height += frame_top + frame_bottom - shadow_top - shadow_bottom;
    }
    if (width <= 0 || height <= 0)
        return std::nullopt;
    return Rect{int32_t(root_x - left), int32_t(root_y - top), uint32_t(width), uint32_t(height)};
}

} // namespace

std::vector<Rect> stacked_windows(Display* display)
{
    // Windows may go at any moment; a request about one that has gone fails quietly.
    ErrorTrap trap(display);
    Window root = DefaultRootWindow(display);
    Atoms atoms(display);
    std::vector<Rect> windows;

    auto clients = long_property(display, root, atoms.stacking(), XA_WINDOW);
    if (!clients.empty()) {
        for (auto client : clients) {
            if (auto rect = placed(display, Window(client), atoms, true))
                windows.push_back(*rect);
        }
        return windows;
    }

    Window root_back = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, root, &root_back, &parent, &children, &count))
        return windows;
    std::unique_ptr<Window, XFreeDeleter> owned(children);
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        // Menus, tooltips and other windows that bypass the window manager are not windows
        // a user would take whole.
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.override_redirect)
            continue;
        if (auto rect = placed(display, children[i], atoms, false))
            windows.push_back(*rect);
    }
    return windows;
}

} // namespace vm::x11
