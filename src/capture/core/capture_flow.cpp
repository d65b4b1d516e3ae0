#include "capture/core/capture_flow.h"

namespace vm {

Result<void> capture_with(CaptureServices& services)
{
    if (services.selection_window_exists())
        return {};

    auto [x, y] = TRY(services.pointer_position());

    // Both lookups are made every time; a failed lookup counts as finding none.
    auto monitors = services.monitors();
    std::optional<Rect> at_pointer, primary;
    if (!monitors.is_error()) {
        at_pointer = monitor_at(monitors.value(), to_i32(x), to_i32(y));
        primary = primary_monitor(monitors.value());
    }
    auto target = TRY(choose_target(at_pointer, primary));

    services.freeze(target);
    services.prepare_selection_window();
    auto data_url = services.grab_data_url(to_i32(x), to_i32(y));
    if (data_url.is_error()) {
        services.discard_selection_window();
        services.unfreeze();
        return data_url.release_error();
    }
    services.store(data_url.release_value());
    auto opened = services.open_selection_window(target);
    if (opened.is_error()) {
        services.discard_selection_window();
        services.unfreeze();
    }
    return opened;
}

void report_capture(const Result<void>& captured, std::FILE* stream)
{
    if (!captured.is_error())
        return;
    std::fprintf(stream, "capture failed: %s\n", captured.error().text.c_str());
    std::fflush(stream);
}

} // namespace vm
