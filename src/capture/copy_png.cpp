#include "capture/copy_png.h"

#include "capture/app_state.h"
#include "capture/core/copy_flow.h"
#include "capture/core/labels.h"
#include "codec/bitmap.h"
#include "platform/gtk/folders.h"

namespace vm {

namespace {

// Puts the picture on the clipboard from the card's own window, where only a window that
// has the keyboard may (GNOME on Wayland).
using WindowClipboard = std::function<Result<void>(ClipboardImage&&)>;

class DesktopCopy final : public CopyServices {
  public:
    DesktopCopy(AppState& state, const ExitCleanupRegistrar& on_exit, WindowClipboard through_window = {})
        : m_state(state), m_on_exit(on_exit), m_through_window(std::move(through_window))
    {
    }

    std::mutex& clipboard_lock() override { return m_state.clipboard_lock; }

    Result<void> open_clipboard() override
    {
        if (m_state.clipboard || m_through_window)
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
        if (m_through_window)
            return m_through_window(std::move(image));
        return m_state.clipboard->set_image(std::move(image.png), std::move(image.bmp));
    }

    std::optional<std::string> pictures_folder() override { return gtk::pictures_folder(); }
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }
    std::string* last_saved() override { return &m_state.last_saved; }

  private:
    AppState& m_state;
    const ExitCleanupRegistrar& m_on_exit;
    WindowClipboard m_through_window;
};

} // namespace

Result<std::string> copy_png_in(AppState& state, const ExitCleanupRegistrar& on_exit, const std::string& png)
{
    DesktopCopy services(state, on_exit);
    return copy_png_with(services, png);
}

Result<std::string> copy_png(shell::App& app, const std::string& png)
{
    auto& state = app.state<AppState>();
    ExitCleanupRegistrar on_exit = [&app](std::function<void()> cleanup) {
        app.on_exit_cleanup(std::move(cleanup));
    };
    if (!state.desktop->clipboard_needs_window())
        return copy_png_in(state, on_exit, png);
    // The card's process offers both forms for as long as it holds the clipboard, so the
    // bitmap is made now: it has no way to make it later.
    DesktopCopy services(state, on_exit, [&app](ClipboardImage&& image) -> Result<void> {
        auto bmp = codec::bmp_file_from_rgba(*image.pixels);
        shell::ClipboardContent content;
        content.emplace_back("image/png", std::move(image.png));
        if (!bmp.is_error())
            content.emplace_back("image/bmp", bmp.release_value());
        return app.set_clipboard_as(card_label, std::move(content));
    });
    return copy_png_with(services, png);
}

} // namespace vm
