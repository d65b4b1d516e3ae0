#pragma once

// A fixture for tests of the product's own pages in the real web engine: the page is
// served from the executable's page table with the real bridge and permission set, and
// the test answers the bridge's commands itself.

#include "app/identity.h"
#include "capture/core/labels.h"
#include "codec/png_decode.h"
#include "web_harness.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

extern const vm::shell::PageTable vellumark_pages;

namespace vm::test {

// A command call as the page made it.
struct Call {
    std::string command;
    json::Object args;

    // The argument of that name; the test fails when the call has none.
    const json::Value& arg(std::string_view key) const;
};

class PageTest : public ::testing::Test {
  protected:
    PageTest();

    // What take_shot answers; the next call gets "" again, as the real store does.
    std::string shot;
    // What copy_png answers: a path, or an error text when `copy_error` is set.
    std::optional<std::string> copy_error;
    // What open_card answers: null, or an error text when `open_card_error` is set.
    std::optional<std::string> open_card_error;
    // What take_windows answers: the windows as [[x, y, width, height], ...], bottom to
    // top, and where the pointer was at the capture as [x, y] (none: null).
    json::Value windows = json::Array{};
    json::Value pointer_at_capture;
    // What warp_pointer answers: whether the window system moved the pointer.
    bool warps = true;
    std::vector<Call> calls;

    // Opens "select.html" or "card.html" in a window with the product's label for it,
    // with a content area of width × height device-independent pixels, in place of any
    // window of that label that a previous step left open.
    void open(const std::string& page, int width, int height);

    // Runs the body of an async function in the page: the result as JSON text. A
    // thrown error fails the test; a script that closed its window gives null.
    std::string js(const std::string& body);
    // Waits until the expression is true in the page.
    void wait_for(const std::string& expression, std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Synthetic input, dispatched to the element under the point (or to window for keys).
    void pointer(const std::string& type, double x, double y, int button = 0);
    void drag(double x0, double y0, double x1, double y1, int steps = 4);
    void key(const std::string& key, bool ctrl = false, bool shift = false, bool meta = false);
    // Moves the real pointer of the X server over page point (x, y), so that the engine
    // sees it as the user's mouse (:hover and the cursor follow it).
    void move_pointer(double x, double y);

    // Returns once the bridge has handled every call the page has made so far: a shell
    // operation answers only after the messages posted before it.
    void settle();
    // Waits until the page's window has closed; false when the time runs out.
    bool wait_closed(std::chrono::milliseconds limit = std::chrono::seconds(5));

    // The calls made so far of one command.
    std::vector<Call> calls_of(const std::string& command) const;
    bool window_open() const { return harness().app().has_window(m_label); }

    // Decodes a PNG data URL into pixels.
    static codec::RgbaImage decode(const std::string& data_url);

    // A PNG data URL of a picture made by `pixel(x, y)` -> 0xRRGGBBAA.
    static std::string make_picture(uint32_t width, uint32_t height,
                                    const std::function<uint32_t(uint32_t, uint32_t)>& pixel);

    WebHarness& harness() const { return *m_harness; }

  private:
    std::unique_ptr<WebHarness> m_harness;
    std::string m_label;
};

// The colour of one pixel as 0xRRGGBBAA.
uint32_t pixel_at(const codec::RgbaImage&, uint32_t x, uint32_t y);

} // namespace vm::test
