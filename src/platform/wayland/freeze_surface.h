#pragma once

// The frozen screen on Wayland: a surface above all windows on one output that shows the
// compositor's own copy of the output, dimmed the way the selection page dims it, takes
// the keyboard, and reports what the pointer and the Esc key do.
//
// Where the compositor offers viewports and subsurfaces, no pixel passes through this
// program: the surface shows the grab's buffer as the compositor filled it, and a
// subsurface of translucent black, a sixteenth of the size and stretched over it, dims it.
// Elsewhere the picture is dimmed here into a buffer of its own.

#include "base/pointer_event.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <string>

struct wl_subsurface;
struct wl_surface;
struct wp_viewport;

namespace vm::wayland {

class Connection;
class LayerSurface;
class OutputFrame;
class ShmBuffer;
struct SurfaceInput;

class FreezeSurface {
  public:
    struct Listener {
        // The first frame is on screen.
        std::function<void()> shown;
        // Positions in the output's full-resolution picture.
        std::function<void(const PointerEvent&)> pointer;
        std::function<void()> escape;
        // The compositor took the surface away, or the connection is lost.
        std::function<void(const Error&)> gone;
    };

    // The selection page's dimming, rgba(0, 0, 0, .35), as 8-bit compositing applies it:
    // each colour times 166 / 255, rounded as pixman and the X server's Render round.
    static uint8_t dim(uint8_t colour);

    enum class Dimming {
        ByCompositor, // where it can; here otherwise
        Here,
    };

    // Covers the frame's output with the frame, which it keeps while it shows it.
    static Result<std::unique_ptr<FreezeSurface>> show(Connection&, std::shared_ptr<const OutputFrame>,
                                                       Listener, Dimming = Dimming::ByCompositor);
    ~FreezeSurface();
    FreezeSurface(const FreezeSurface&) = delete;
    FreezeSurface& operator=(const FreezeSurface&) = delete;

    // Whether the compositor dims the grab's own buffer (no copy made here).
    bool shows_the_grab_itself() const { return m_shade_surface != nullptr; }

  private:
    FreezeSurface(Connection&, std::shared_ptr<const OutputFrame>, Listener);
    Result<void> build_shade();
    Result<void> build_dimmed_copy();
    void configured();
    PointerEvent event_at(PointerEvent::Type, double x, double y, uint32_t time, int button) const;
    void report_gone(const Error&);

    Connection& m_connection;
    std::shared_ptr<const OutputFrame> m_frame;
    Listener m_listener;
    std::unique_ptr<LayerSurface> m_surface;
    // The shade over the grab's buffer, stretched.
    std::unique_ptr<ShmBuffer> m_shade;
    wl_surface* m_shade_surface = nullptr;
    wl_subsurface* m_shade_subsurface = nullptr;
    wp_viewport* m_shade_viewport = nullptr;
    // Or the picture dimmed here, where the compositor cannot stretch the shade.
    std::unique_ptr<ShmBuffer> m_dimmed;
    std::unique_ptr<SurfaceInput> m_input;
    uint32_t m_width = 0; // the picture's, as the user sees the output
    uint32_t m_height = 0;
    int32_t m_scale = 1;
    // The pointer's last position on the surface, logical pixels: button events carry none.
    double m_last_x = 0;
    double m_last_y = 0;
    bool m_attached = false;
    uint64_t m_lost_watch = 0;
};

} // namespace vm::wayland
