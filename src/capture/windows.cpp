#include "capture/windows.h"

#include "app/identity.h"
#include "capture/core/card_size.h"

namespace vm {

Result<void> open_selection_window(shell::App& app, Rect monitor)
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
    TRY(app.create_window(options));
    TRY(app.set_outer_position(select_label, monitor.x, monitor.y));
    TRY(app.set_inner_size(select_label, monitor.width, monitor.height));
    return {};
}

Result<void> open_card_window(shell::App& app, double w, double h)
{
    shell::WindowOptions options;
    options.label = card_label;
    options.page = "card.html";
    options.title = product_name;
    options.inner_size = card_content_size(w, h);
    options.resizable = false;
    options.decorations = false;
    options.shadow = true;
    options.always_on_top = true;
    options.visible = true;
    options.focus = true;
    options.skip_taskbar = false;
    options.centered = true;
    return app.create_window(options);
}

} // namespace vm
