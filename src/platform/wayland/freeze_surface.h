#pragma once

// The frozen screen on Wayland: a surface above all windows on one output that shows a
// picture of the output dimmed the way the selection page dims it, takes the keyboard,
// and reports what the pointer and the Esc key do. The picture's pixels go to the
// compositor as they are, one buffer pixel on one output pixel, at any scale.

#include "base/pointer_event.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vm::wayland {

class Connection;
class LayerSurface;
class Picture;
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
    // each colour times 166 / 255.
    static uint8_t dim(uint8_t colour);

    // `picture` must be the output's full-resolution picture; it is copied.
    static Result<std::unique_ptr<FreezeSurface>> show(Connection&, std::string_view output, const Picture&,
                                                       Listener);
    ~FreezeSurface();
    FreezeSurface(const FreezeSurface&) = delete;
    FreezeSurface& operator=(const FreezeSurface&) = delete;

  private:
    FreezeSurface(Connection&, std::string output, Listener);
    void configured();
    PointerEvent event_at(PointerEvent::Type, double x, double y, uint32_t time, int button) const;
    void report_gone(const Error&);

    Connection& m_connection;
    std::string m_output;
    Listener m_listener;
    std::unique_ptr<LayerSurface> m_surface;
    std::unique_ptr<ShmBuffer> m_buffer;
    std::unique_ptr<SurfaceInput> m_input;
    int32_t m_scale = 1;
    // The pointer's last position on the surface, logical pixels: button events carry none.
    double m_last_x = 0;
    double m_last_y = 0;
    bool m_attached = false;
    uint64_t m_lost_watch = 0;
};

} // namespace vm::wayland
