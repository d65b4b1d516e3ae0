/*
 * Runs a capture as a chain of two replies: the pointer's position picks the monitor, then that
 * monitor's picture is encoded, stored and shown. Each callback carries the services, the waiting
 * flag and `done` along, so the chain does not need the CaptureFlow to outlive it. Errors travel
 * as Results to `done`, and a failed one can be printed as a line of text.
 */
#include "capture/core/capture_flow.h"

#include "base/trace.h"
#include "capture/core/monitor_choice.h"
#include "codec/data_url.h"
#include "codec/png_encode.h"

namespace vm {

namespace {

Result<std::string> encode(ScreenPicture&& picture)
{
    // The encoder gets a bare pointer and cannot see the buffer's length, so a mismatch must stop
    // here: 2 × 2 pixels need exactly 16 bytes.
    if (picture.rgba.size() != size_t(picture.width) * picture.height * 4)
        return Error::from("the screen's picture does not hold as many pixels as its size says");
    auto png = TRY(codec::png_encode_rgba(picture.rgba.data(), picture.width, picture.height));
    trace("encoded");
    // The pixels go before the data URL doubles the encoded bytes.
    picture = {};
    auto url = codec::png_data_url(png);
    trace("data url");
    return url;
}

Result<void> show(CaptureServices& services, Rect target, Result<ScreenPicture>&& picture)
{
    trace("grabbed");
    auto data_url =
        picture.is_error() ? Result<std::string>(picture.release_error()) : encode(picture.release_value());
    // By now `start` has frozen the monitor and begun preparing the page, so a failure here or in
    // opening the window must undo both.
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

} // namespace

void CaptureFlow::start(std::shared_ptr<CaptureServices> services, CaptureDone done)
{
    // A refused request ends as a success, so report_capture prints nothing for it.
    if (*m_waiting || services->selection_window_exists())
        return done({});

    *m_waiting = true;
    // Taken before the lambda moves `services` out; the lambda then owns the object that this
    // refers to.
    auto& source = *services;
    source.pointer_position([services = std::move(services), waiting = m_waiting,
                             done = std::move(done)](Result<std::pair<double, double>> pointer) mutable {
        if (pointer.is_error()) {
            *waiting = false;
            return done(pointer.release_error());
        }
        auto [x, y] = pointer.value();
        // A failed lookup counts as finding no monitor.
        auto monitors = services->monitors();
        auto target =
            choose_target(monitors.is_error() ? std::vector<Monitor>() : monitors.release_value(), x, y);
        // Nothing has been frozen or prepared yet, so this failure only has to clear the flag.
        if (target.is_error()) {
            *waiting = false;
            return done(target.release_error());
        }

        services->freeze(target.value());
        services->prepare_selection_window();
        services->record_windows(target.value(), x, y);
        trace("grab");
        auto& screen = *services;
        screen.read_screen(target.value(),
                           [services = std::move(services), rect = target.value().rect, waiting,
                            done = std::move(done)](Result<ScreenPicture> picture) mutable {
                               *waiting = false;
                               done(show(*services, rect, std::move(picture)));
                           });
    });
}

void report_capture(const Result<void>& captured, std::FILE* stream)
{
    if (!captured.is_error())
        return;
    std::fprintf(stream, "capture failed: %s\n", captured.error().text.c_str());
    std::fflush(stream);
}

} // namespace vm
