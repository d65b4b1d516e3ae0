#include "capture/copy_png.h"

#include "capture/app_state.h"
#include "capture/core/copy_flow.h"
#include "platform/gtk/folders.h"

namespace vm {

namespace {

class DesktopCopy final : public CopyServices {
  public:
    DesktopCopy(AppState& state, const ExitCleanupRegistrar& on_exit) : m_state(state), m_on_exit(on_exit) {}

    std::mutex& clipboard_lock() override { return m_state.clipboard_lock; }

    Result<void> open_clipboard() override
    {
        if (m_state.clipboard)
            return {};
        m_state.clipboard = TRY(m_state.desktop->own_clipboard());
        // The picture outlives the program where a clipboard manager takes it over.
        m_on_exit([&state = m_state] {
            std::lock_guard guard(state.clipboard_lock);
            if (state.clipboard)
                state.clipboard->store_at_exit();
        });
        return {};
    }

    Result<void> set_clipboard(ClipboardImage&& image) override
    {
        return m_state.clipboard->set_image(std::move(image.png), std::move(image.bmp));
    }

    std::optional<std::string> pictures_folder() override { return gtk::pictures_folder(); }
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    std::string* last_saved() override { return &m_state.last_saved; }

  private:
    AppState& m_state;
    const ExitCleanupRegistrar& m_on_exit;
};

} // namespace

Result<std::string> copy_png_in(AppState& state, const ExitCleanupRegistrar& on_exit, const std::string& png)
{
    DesktopCopy services(state, on_exit);
    return copy_png_with(services, png);
}

Result<std::string> copy_png(shell::App& app, const std::string& png)
{
    return copy_png_in(
        app.state<AppState>(),
        [&app](std::function<void()> cleanup) { app.on_exit_cleanup(std::move(cleanup)); }, png);
}

} // namespace vm
