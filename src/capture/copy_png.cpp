#include "capture/copy_png.h"

#include "capture/app_state.h"
#include "capture/core/copy_flow.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/folders.h"

namespace vm {

namespace {

class GtkCopy final : public CopyServices {
  public:
    explicit GtkCopy(shell::App& app) : m_app(app), m_state(app.state<AppState>()) {}

    std::mutex& clipboard_lock() override { return m_state.clipboard_lock; }

    Result<void> open_clipboard() override {
        if (m_state.clipboard)
            return {};
        m_state.clipboard = TRY(gtk::Clipboard::open());
        // The picture must outlive the program where a clipboard manager can keep it.
        m_app.on_exit_cleanup([&state = m_state] {
            std::lock_guard guard(state.clipboard_lock);
            if (state.clipboard)
                state.clipboard->store_at_exit();
        });
        return {};
    }

    Result<void> set_clipboard(ClipboardImage&& image) override {
        return m_state.clipboard->set_image(std::move(image.png), std::move(image.bmp));
    }

    std::optional<std::string> pictures_folder() override { return gtk::pictures_folder(); }
    std::chrono::system_clock::time_point now() override { return std::chrono::system_clock::now(); }

  private:
    shell::App& m_app;
    AppState& m_state;
};

} // namespace

Result<std::string> copy_png(shell::App& app, const std::string& png) {
    GtkCopy services(app);
    return copy_png_with(services, png);
}

} // namespace vm
