#include "capture/windows.h"

#include "app/identity.h"
#include "capture/core/card_size.h"

#include <cstdio>
#include <glib.h>

namespace vm {

// A selection window whose page never shows it (its picture did not load, its web
// process died) would hold the label "select" for good, and every later capture would
// do nothing. After this long it is closed, and the capture reported as failed.
static constexpr guint selection_show_limit_seconds = 15;

static void close_if_never_shown(shell::App& app, uint64_t serial)
{
    struct Watch {
        shell::App* app;
        uint64_t serial;
    };
    g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, selection_show_limit_seconds,
        [](gpointer data) noexcept -> gboolean {
            auto* watch = static_cast<Watch*>(data);
            // Only the same window, still waiting: a later capture's window has its own watch.
            auto window = watch->app->window_state(select_label);
            if (window && window->serial == watch->serial && !window->shown) {
                (void)watch->app->close_window(select_label);
                std::fprintf(stderr, "capture failed: the selection window did not show within %u seconds\n",
                             selection_show_limit_seconds);
                std::fflush(stderr);
            }
            return G_SOURCE_REMOVE;
        },
        new Watch{&app, serial}, [](gpointer data) { delete static_cast<Watch*>(data); });
}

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
    return options;
}

void prepare_selection_window(shell::App& app) { app.prepare_window(selection_window_options()); }

void discard_selection_window(shell::App& app) { app.discard_prepared_window(select_label); }

Result<void> open_selection_window(shell::App& app, Rect monitor)
{
    TRY(app.create_window(selection_window_options()));
    close_if_never_shown(app, app.window_state(select_label)->serial);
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
