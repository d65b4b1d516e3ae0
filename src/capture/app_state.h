#pragma once

#include "capture/core/save_picture.h"
#include "capture/core/shot_store.h"

#include <memory>
#include <mutex>

namespace vm {

namespace gtk {
class Clipboard;
}

// The application's one shared state: the picture waiting for a page, and the clipboard
// connection that the first copy opens. Each has its own lock; no code holds both.
struct AppState {
    ShotStore shot;

    std::mutex clipboard_lock;
    std::unique_ptr<gtk::Clipboard> clipboard; // guarded by clipboard_lock; empty until the first copy
    SavedPicture last_saved;                   // guarded by clipboard_lock

    AppState();
    ~AppState();
};

} // namespace vm
