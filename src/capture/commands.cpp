#include "capture/commands.h"

#include "capture/app_state.h"
#include "capture/copy_png.h"
#include "capture/core/labels.h"
#include "capture/windows.h"
#include "shell/app.h"

namespace vm {

using shell::ArgKind;

static Result<json::Value> take_shot(shell::App& app, shell::Args&)
{
    return json::Value(app.state<AppState>().shot.take());
}

static Result<json::Value> open_card(shell::App& app, shell::Args& args)
{
    double w = args.number("w"), h = args.number("h");
    app.state<AppState>().shot.store(args.take_string("png"));
    if (app.has_window(select_label))
        TRY(app.close_window(select_label));
    if (app.has_window(card_label))
        TRY(app.close_window(card_label));
    TRY(open_card_window(app, w, h));
    return json::Value();
}

static Result<json::Value> copy_png_command(shell::App& app, shell::Args& args)
{
    return json::Value(TRY(copy_png(app, args.string("png"))));
}

shell::CommandTable capture_commands()
{
    shell::CommandTable table;
    table["take_shot"] = {{}, take_shot};
    table["open_card"] = {{{"png", ArgKind::String}, {"w", ArgKind::Number}, {"h", ArgKind::Number}},
                          open_card};
    table["copy_png"] = {{{"png", ArgKind::String}}, copy_png_command};
    return table;
}

} // namespace vm
