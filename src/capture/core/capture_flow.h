#pragma once

// The capture entry as a sequence of steps over the services it needs, so that the rule
// of each step can be checked without a display. The picture may come after the call that
// asks for it has returned: an X server answers at once, a compositor on a later frame, a
// portal with a D-Bus reply.

#include "base/geometry.h"
#include "base/monitor.h"
#include "base/pointer_event.h"
#include "base/result.h"
#include "base/screen_picture.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vm {

class CaptureServices {
  public:
    virtual ~CaptureServices() = default;

    virtual bool selection_window_exists() = 0;
    // Answers during the call or later, as the window system tells.
    virtual void pointer_position(PointerReply) = 0;
    // The monitors as the window system lists them, for placing the selection window.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // Asks for the monitor's whole picture: the frozen one where it was frozen.
    virtual void read_screen(const Monitor&, PictureReply) = 0;
    virtual void store(std::string&& data_url) = 0;
    virtual Result<void> open_selection_window(Rect) = 0;
    // Freezes the target monitor on screen at once, before anything slower happens; the
    // picture is then read from the frozen screen. Without a way to freeze, nothing happens
    // here.
    virtual void freeze(const Monitor&) {}
    // Takes the frozen screen away again, for a capture that failed.
    virtual void unfreeze() {}
    // Notes the windows on the target monitor as they are stacked now, and the pointer's
    // place (desktop pixels), for the selection page to take one whole.
    virtual void record_windows(const Monitor&, double pointer_x, double pointer_y)
    {
        (void)pointer_x, (void)pointer_y;
    }
    // Starts the selection page loading before the picture is read, so that the web engine
    // starts meanwhile; its calls wait for its window.
    virtual void prepare_selection_window() {}
    // Drops the prepared page of a capture that failed before its window was opened.
    virtual void discard_selection_window() {}
};

// Told once how a capture ended: with its selection window open, or failed.
using CaptureDone = std::function<void(const Result<void>&)>;

// Captures one at a time.
class CaptureFlow {
  public:
    // Asks where the pointer is; once told, freezes the monitor under it, notes the windows
    // on it and asks for its picture; once that has come, stores it as a PNG data URL in the shot store and
    // opens the selection window over the monitor. Nothing happens while a capture is under way: its pointer
    // or picture has not come yet, or its selection window is open. `done` is called for a capture that does
    // nothing or fails before it asks for the picture as soon as that is known, else when the picture has
    // come. The services live until then.
    void start(std::shared_ptr<CaptureServices>, CaptureDone done);

  private:
    // Set while the pointer or a picture is awaited. Shared with the reply, which may come after this has
    // gone.
    std::shared_ptr<bool> m_waiting = std::make_shared<bool>(false);
};

// Writes the one line a failed capture leaves, "capture failed: " and the error text;
// nothing for a success.
void report_capture(const Result<void>&, std::FILE* stream);

} // namespace vm
