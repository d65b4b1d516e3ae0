#pragma once

// The frozen screen on Wayland: a surface above all windows on one output that shows the
// compositor's own copy of the output, dimmed the way the selection page dims it, takes
// the keyboard, and reports what the pointer and the Esc key do.
//
// Where the compositor offers viewports and subsurfaces, no pixel passes through this
// program: the surface shows the grab's buffer as the compositor filled it, and a
// subsurface of translucent black, a sixteenth of the size and stretched over it, dims it.
// Elsewhere the picture is dimmed here into a buffer of its own. Once a selection is drawn,
// each frame is put together here: the picture dimmed, but for the selection, outlined.

#include "base/geometry.h"
#include "base/pointer_event.h"
#include "base/result.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct wl_subsurface;
struct wl_surface;
struct wp_viewport;

namespace vm::wayland {

class Connection;
class LayerSurface;
class OutputFrame;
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
    // each colour times 166 / 255, rounded as pixman and the X server's Render round.
    static uint8_t dim(uint8_t colour);

    enum class Dimming {
        ByCompositor, // where it can; here otherwise
        Here,
    };

    // Makes the surface for `output` before its frame is there, so that the compositor's
    // answer to it and the grab take their time together. Nothing shows until show_frame().
    static Result<std::unique_ptr<FreezeSurface>> prepare(Connection&, const std::string& output, Listener,
                                                          Dimming = Dimming::ByCompositor);
    // Covers the output with `frame` (of the same output), which it keeps while it shows
    // it, as soon as the compositor has answered; once.
    Result<void> show_frame(std::shared_ptr<const OutputFrame>);
    // Both at once.
    static Result<std::unique_ptr<FreezeSurface>> show(Connection&, std::shared_ptr<const OutputFrame>,
                                                       Listener, Dimming = Dimming::ByCompositor);
    ~FreezeSurface();
    FreezeSurface(const FreezeSurface&) = delete;
    FreezeSurface& operator=(const FreezeSurface&) = delete;

    // Whether the compositor dims the grab's own buffer (no copy made here).
    bool shows_the_grab_itself() const { return m_shade_surface != nullptr && !m_composing; }

    // The selection page's outline colour, #3DD9C1.
    static constexpr uint32_t outline_rgb = 0x3dd9c1;
    // Shows `selection` (picture pixels) undimmed, ringed by an outline `outline` pixels
    // wide outside it, as the page draws it; none shows the whole picture dimmed. Only
    // once the frame is there.
    void draw_selection(std::optional<Rect> selection, uint32_t outline);
    // Lets go of the pointer and the keyboard without a visible change, and reports what
    // they did up to that moment before it returns.
    void release_input();

    struct Canvas;

  private:
    FreezeSurface(Connection&, std::string output, Listener);
    // Whether the compositor dims: a shade stretched over the grab's own buffer.
    bool shades() const;
    // Whether input is reported: once the frame shows, until the input is let go.
    bool reporting() const;
    void pointer_moved(double x, double y, uint32_t time);
    Result<void> build_shade();
    Result<void> build_dimmed_copy(const Picture&);
    void configured();
    // Puts the next frame together in a free buffer and shows it; a frame waits for a
    // buffer the compositor still reads.
    void present_composed(std::function<void()> presented = nullptr);
    Result<void> build_sources();
    friend struct Canvas;
    PointerEvent event_at(PointerEvent::Type, double x, double y, uint32_t time, int button) const;
    void report_gone(const Error&);

    Connection& m_connection;
    std::string m_output;
    Dimming m_dimming = Dimming::ByCompositor;
    std::shared_ptr<const OutputFrame> m_frame; // none until show_frame()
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
    bool m_released = false; // nothing more is reported
    // Drawn selections: the picture plain and dimmed, XRGB, and the frames shown.
    std::optional<Rect> m_selection;
    uint32_t m_outline = 1;
    bool m_composing = false;
    bool m_compose_waiting = false;
    std::unique_ptr<ShmBuffer> m_plain;
    std::vector<std::unique_ptr<Canvas>> m_canvases;
    uint64_t m_lost_watch = 0;
};

} // namespace vm::wayland
