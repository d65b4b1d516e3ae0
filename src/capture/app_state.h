#pragma once

#include "capture/core/capture_flow.h"
#include "capture/core/shot_store.h"

#include <memory>
#include <mutex>
#include <string>

namespace vm {

namespace gtk {
class Clipboard;
}

// The application's one shared state: the capture under way, the picture waiting for a
// page, and the clipboard connection that the first copy opens. The picture and the
// clipboard each have their own lock; no code holds both.
struct AppState {
    CaptureFlow capture; // main thread only
    ShotStore shot;

    std::mutex clipboard_lock;
    std::unique_ptr<gtk::Clipboard> clipboard; // guarded by clipboard_lock; empty until the first copy
    // The picture a copy saved last, so that the same picture copied again a second later
    // (Enter pressed twice on a card) is not saved twice. Guarded by clipboard_lock.
    std::string last_saved;

    AppState();
    ~AppState();
};

} // namespace vm
