#include "capture/start_capture.h"

#include "base/trace.h"
#include "capture/app_state.h"
#include "capture/core/capture_flow.h"
#include "capture/core/labels.h"
#include "capture/stand_in.h"
#include "capture/windows.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"

namespace vm {

namespace {

class X11Capture final : public CaptureServices {
  public:
    explicit X11Capture(shell::App& app) : m_app(app), m_display(app.x11_display()) {}

    bool selection_window_exists() override { return m_app.has_window(select_label); }
    Result<std::pair<double, double>> pointer_position() override { return x11::pointer_position(m_display); }
    Result<std::vector<Monitor>> monitors() override { return x11::list_monitors(m_display); }

    void freeze(const Monitor& monitor) override
    {
        m_stand_in = SelectionStandIn::freeze(m_app, monitor.rect);
    }
    void unfreeze() override
    {
        if (m_stand_in)
            m_stand_in->abandon();
    }

    void read_screen(const Monitor& monitor, PictureReply reply) override
    {
        // The frozen picture, where the screen was frozen: what the freeze frame shows and
        // the page will show are the same moment.
        const x11::FreezeFrame* frame = m_stand_in ? m_stand_in->frame_over(monitor.rect) : nullptr;
        auto grabbed = frame ? frame->grab() : x11::grab_rect(m_display, monitor.rect);
        if (grabbed.is_error())
            return reply(grabbed.release_error());
        auto picture = std::make_shared<x11::GrabbedPicture>(grabbed.release_value());
        reply(ScreenPicture{
            .width = picture->width(),
            .height = picture->height(),
            .rgba = {picture->pixels(), picture->size_bytes()},
            .storage = picture,
        });
    }

    void store(std::string&& data_url) override { m_app.state<AppState>().shot.store(std::move(data_url)); }

    Result<void> open_selection_window(Rect monitor) override
    {
        auto opened = vm::open_selection_window(m_app, monitor);
        // A window that exists, placed or not, is followed until it closes.
        if (auto window = m_app.window_state(select_label); window && m_stand_in)
            m_stand_in->follow(window->serial);
        return opened;
    }
    void prepare_selection_window() override { vm::prepare_selection_window(m_app); }
    void discard_selection_window() override { vm::discard_selection_window(m_app); }

  private:
    shell::App& m_app;
    Display* m_display;
    std::shared_ptr<SelectionStandIn> m_stand_in;
};

} // namespace

void start_capture(shell::App& app, CaptureDone done)
{
    trace("capture");
    app.state<AppState>().capture.start(std::make_shared<X11Capture>(app),
                                        [done = std::move(done)](const Result<void>& captured) {
                                            report_capture(captured, stderr);
                                            if (done)
                                                done(captured);
                                        });
}

} // namespace vm
