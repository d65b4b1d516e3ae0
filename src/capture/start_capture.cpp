#include "capture/start_capture.h"

#include "base/trace.h"
#include "capture/app_state.h"
#include "capture/core/capture_flow.h"
#include "capture/core/labels.h"
#include "capture/stand_in.h"
#include "capture/windows.h"
#include "codec/data_url.h"
#include "codec/png_encode.h"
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

    void freeze(Rect monitor) override { m_stand_in = SelectionStandIn::freeze(m_app, monitor); }
    void unfreeze() override
    {
        if (m_stand_in)
            m_stand_in->abandon();
    }

    Result<std::string> grab_data_url(int32_t x, int32_t y) override
    {
        auto monitor = TRY(x11::capture_monitor_at(m_display, x, y));
        std::vector<uint8_t> png;
        {
            trace("grab");
            // The frozen picture, where the screen was frozen: what the freeze frame shows
            // and the page will show are the same moment.
            const x11::FreezeFrame* frame = m_stand_in ? m_stand_in->frame_over(monitor) : nullptr;
            auto picture = TRY(frame ? frame->grab() : x11::grab_rect(m_display, monitor));
            trace("grabbed");
            png = TRY(codec::png_encode_rgba(picture.pixels(), picture.width(), picture.height()));
            trace("encoded");
        }
        auto url = codec::png_data_url(png);
        trace("data url");
        return url;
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

Result<void> start_capture(shell::App& app)
{
    trace("capture");
    X11Capture services(app);
    return capture_with(services);
}

} // namespace vm
