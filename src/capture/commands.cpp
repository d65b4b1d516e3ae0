/*
 * Implements the commands that pages call and binds each command name to its arguments and
 * handler. The handlers share the one AppState: open_card stores a picture for take_shot to hand
 * out, while take_windows and warp_pointer use the windows and monitor of the latest capture.
 */
#include "capture/commands.h"

#include "capture/app_state.h"
#include "capture/copy_png.h"
#include "capture/core/labels.h"
#include "capture/windows.h"
#include "shell/app.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vm {

using shell::ArgKind;

static Result<json::Value> take_shot(shell::App& app, shell::Args&)
{
    return json::Value(app.state<AppState>().shot.take());
}

static Result<json::Value> open_card(shell::App& app, shell::Args& args)
{
    double w = args.number("w"), h = args.number("h");
    // Stored before the card window opens, so that the picture is there when a page asks for it.
    // It stays stored if a later step fails.
    app.state<AppState>().shot.store(args.take_string("png"));
    if (app.has_window(select_label))
        TRY(app.close_window(select_label));
    if (app.has_window(card_label))
        TRY(app.close_window(card_label));
    TRY(open_card_window(app, w, h));
    return json::Value();
}

static Result<json::Value> take_windows(shell::App& app, shell::Args&)
{
    auto& captured = app.state<AppState>().captured;
    auto answer = windows_json(captured);
    // Cleared only after the answer is built, so a second call finds no windows. The monitor
    // stays, as warp_pointer needs it.
    captured.windows.clear();
    return answer;
}

// Moves the pointer to a pixel of the captured picture; false where the window system
// lets no program move the pointer, and the page shows a pointer of its own.
static Result<json::Value> warp_pointer(shell::App& app, shell::Args& args)
{
    auto& state = app.state<AppState>();
    Rect const monitor = state.captured.monitor;
    // A size of zero would put the upper bound of the clamp at -1, below its lower bound, which
    // std::clamp does not allow.
    if (monitor.width == 0 || monitor.height == 0)
        return json::Value(false);
    auto inside = [](double value, uint32_t size) {
        // With a width of 1920, 1919.7 becomes 1919, 2500 is held at 1919 and -3 at 0.
        return int32_t(std::clamp(std::floor(value), 0.0, double(size) - 1));
    };
    return json::Value(state.desktop->warp_pointer(monitor.x + inside(args.number("x"), monitor.width),
                                                   monitor.y + inside(args.number("y"), monitor.height)));
}

static Result<json::Value> copy_png_command(shell::App& app, shell::Args& args)
{
    return json::Value(TRY(copy_png(app, args.string("png"))));
}

shell::CommandTable capture_commands()
{
    // The argument names must match those the handlers read.
    shell::CommandTable table;
    table["take_shot"] = {{}, take_shot};
    table["open_card"] = {{{"png", ArgKind::String}, {"w", ArgKind::Number}, {"h", ArgKind::Number}},
                          open_card};
    table["take_windows"] = {{}, take_windows};
    table["warp_pointer"] = {{{"x", ArgKind::Number}, {"y", ArgKind::Number}}, warp_pointer};
    table["copy_png"] = {{{"png", ArgKind::String}}, copy_png_command};
    return table;
}

} // namespace vm
