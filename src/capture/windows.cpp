#include "capture/windows.h"

#include "capture/core/card_size.h"
#include "capture/core/labels.h"

namespace vm {

static shell::WindowOptions selection_window_options()
{
    shell::WindowOptions options;
    options.label = select_label;
    options.page = "select.html";
    options.visible = false;
    options.decorations = false;
    options.shadow = false;
    options.resizable = false;
    options.always_on_top = true;
    options.skip_taskbar = true;
    // Window managers place managed windows below top panels, tile them, or keep them from
    // the focus; the selection must cover its monitor exactly and take the keys at once.
    options.managed = false;
    return options;
}

void prepare_selection_window(shell::App& app)
{
    app.prepare_window(selection_window_options());
}

void discard_selection_window(shell::App& app)
{
    app.discard_prepared_window(select_label);
}

Result<void> open_selection_window(shell::App& app, Rect monitor)
{
    TRY(app.create_window(selection_window_options()));
    TRY(app.set_outer_position(select_label, monitor.x, monitor.y));
    TRY(app.set_inner_size(select_label, monitor.width, monitor.height));
    return {};
}

static shell::WindowOptions card_window_options(const shell::App& app, double w, double h)
{
    shell::WindowOptions options;
    options.label = card_label;
    options.page = "card.html";
    options.title = app.context().identity.product_name;
    options.inner_size = card_content_size(w, h);
    options.resizable = false;
    options.decorations = false;
    options.shadow = true;
    options.always_on_top = true;
    options.visible = true;
    options.focus = true;
    options.skip_taskbar = false;
    options.centered = true;
    return options;
}

void prepare_card_window(shell::App& app)
{
    // Sized for a common selection until open_card gives the real size.
    auto options = card_window_options(app, 400, 300);
    options.visible = false;
    app.prepare_window(options);
}

Result<void> open_card_window(shell::App& app, double w, double h)
{
    return app.create_window(card_window_options(app, w, h));
}

} // namespace vm
