#pragma once

#include "capture/core/capture_flow.h"
#include "capture/core/captured_windows.h"
#include "capture/core/shot_store.h"
#include "platform/desktop.h"

#include <memory>
#include <mutex>
#include <string>

namespace vm {

// The application's one shared state: the window system, the capture under way, the
// picture waiting for a page, and the clipboard that the first copy takes. The picture
// and the clipboard each have their own lock; no code holds both.
struct AppState {
    explicit AppState(std::shared_ptr<Desktop> desktop) : desktop(std::move(desktop)) {}

    // Declared first so that it goes last: what it gave out goes before it.
    std::shared_ptr<Desktop> desktop;
    CaptureFlow capture; // main thread only
    // The monitor of the latest capture and the windows on it. Main thread only.
    CapturedWindows captured;
    ShotStore shot;

    std::mutex clipboard_lock;
    std::unique_ptr<ClipboardOwner> clipboard; // guarded by clipboard_lock; empty until the first copy
    // The picture a copy saved last, so that the same picture copied again a second later
    // (Enter pressed twice on a card) is not saved twice. Guarded by clipboard_lock.
    std::string last_saved;
};

} // namespace vm
