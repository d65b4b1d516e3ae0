#include "capture/start_capture.h"

#include "base/trace.h"
#include "capture/app_state.h"
#include "capture/core/labels.h"
#include "capture/stand_in.h"
#include "capture/windows.h"

#include <cstdio>

namespace vm {

namespace {

class DesktopCapture final : public CaptureServices {
  public:
    explicit DesktopCapture(shell::App& app) : m_app(app), m_desktop(app.state<AppState>().desktop) {}

    bool selection_window_exists() override { return m_app.has_window(select_label); }
    void pointer_position(PointerReply reply) override { m_desktop->pointer_position(std::move(reply)); }
    Result<std::vector<Monitor>> monitors() override { return m_desktop->outputs(); }

    void freeze(const Monitor& monitor) override
    {
        m_stand_in = SelectionStandIn::freeze(m_app, *m_desktop, monitor);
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
        if (auto* frame = m_stand_in ? m_stand_in->frame_over(monitor) : nullptr)
            frame->read_picture(std::move(reply));
        else
            m_desktop->read_output(monitor, std::move(reply));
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
    void record_windows(const Monitor& monitor, double x, double y) override
    {
        // None until they are read, and they are read once the frozen screen is up: a
        // compositor asked for its windows (sway) would otherwise answer in the copy's way.
        auto& captured = m_app.state<AppState>().captured;
        captured = {monitor.rect, {}, x - monitor.rect.x, y - monitor.rect.y};
        auto record = [&captured, desktop = m_desktop, monitor] {
            captured.windows = windows_on(monitor.rect, desktop->windows(monitor));
        };
        if (m_stand_in)
            m_stand_in->when_shown(std::move(record));
        else
            record();
    }
    void prepare_selection_window() override
    {
        // The page's window process starts once the frozen screen is up: where the screen
        // is copied in the background (Wayland), its start would compete with the copy.
        auto prepare = [&app = m_app] { vm::prepare_selection_window(app); };
        if (m_stand_in)
            m_stand_in->when_shown(std::move(prepare));
        else
            prepare();
    }
    void discard_selection_window() override { vm::discard_selection_window(m_app); }

  private:
    shell::App& m_app;
    std::shared_ptr<Desktop> m_desktop;
    std::shared_ptr<SelectionStandIn> m_stand_in;
};

} // namespace

void prepare_captures(shell::App& app)
{
    app.state<AppState>().desktop->prepare_freeze();
}

void start_capture(shell::App& app, CaptureDone done)
{
    trace("capture");
    app.state<AppState>().capture.start(std::make_shared<DesktopCapture>(app),
                                        [done = std::move(done)](const Result<void>& captured) {
                                            report_capture(captured, stderr);
                                            if (done)
                                                done(captured);
                                        });
}

} // namespace vm
