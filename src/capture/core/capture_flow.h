#pragma once

// The capture entry as a sequence of steps over the services it needs, so that the rule
// of each step can be checked without a display.

#include "base/geometry.h"
#include "base/result.h"
#include "capture/core/monitor_choice.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace vm {

class CaptureServices {
  public:
    virtual ~CaptureServices() = default;

    virtual bool selection_window_exists() = 0;
    virtual Result<std::pair<double, double>> pointer_position() = 0;
    // The monitors as the window system lists them, for placing the selection window.
    virtual Result<std::vector<Monitor>> monitors() = 0;
    // Finds the monitor at the point again through the capture service, grabs it whole
    // and encodes it: the finished PNG data URL.
    virtual Result<std::string> grab_data_url(int32_t x, int32_t y) = 0;
    virtual void store(std::string&& data_url) = 0;
    virtual Result<void> open_selection_window(Rect) = 0;
    // Freezes the target monitor on screen at once, before anything slower happens; the
    // grab then reads the frozen picture. Without a way to freeze, nothing happens here.
    virtual void freeze(Rect) {}
    // Takes the frozen screen away again, for a capture that failed.
    virtual void unfreeze() {}
    // Starts the selection page loading before the grab, so that the web engine starts
    // while the screen is read and encoded; its calls wait for its window.
    virtual void prepare_selection_window() {}
    // Drops the prepared page of a capture that failed before its window was opened.
    virtual void discard_selection_window() {}
};

// Freezes the monitor under the pointer into the shot store and opens the selection
// window over it. Nothing happens while a selection window exists.
Result<void> capture_with(CaptureServices&);

// Writes the one line a failed capture leaves, "capture failed: " and the error text;
// nothing for a success.
void report_capture(const Result<void>&, std::FILE* stream);

} // namespace vm
