#pragma once

// What the application and its window process say to each other over their socket.
//
// Every message is a frame: the header's length and the payload's length (4 bytes each,
// little-endian), then the header, a JSON object, then the payload, bytes that the
// header describes (a page's call, a command's text answer, the pages). Large texts
// travel as payloads so that they are neither escaped nor read as JSON on the way.
//
// The application asks: "hello" (once, first: the context), "create", "prepare",
// "discard", "close", "move", "resize", "replay" (pointer events for a page), and answers
// calls ("answer"). The window process tells: "call" (a page called a command), "shown",
// "painted" (on screen and painted after it was shown), "pressed" (the first press of a
// pointer button in it), "replayed" (the page has handled
// the pointer events and painted the result), "closed" (by its page, the user, or because
// its page is gone), "destroyed" (a window is gone for good).

#include "base/pointer_event.h"
#include "base/result.h"
#include "shell/core/context.h"
#include "shell/core/json.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vm::shell {

struct WindowOptions;

struct Frame {
    json::Value header;
    std::string payload;
};

std::string encode_frame(const json::Value& header, std::string_view payload = {});

// A whole number in a frame's header, from `min` to `max`; none where the key is missing
// or holds anything else (a text, a fraction, a number out of range), so that a bad field
// is never converted on trust.
std::optional<int64_t> whole_at(const json::Value& header, std::string_view key, int64_t min, int64_t max);
// A window's serial or a call's number: a whole number from 1 to 2^53, beyond which
// doubles no longer tell whole numbers apart.
std::optional<uint64_t> id_at(const json::Value& header, std::string_view key);

// Takes the bytes of a stream as they arrive and gives back whole frames.
class FrameReader {
  public:
    void feed(const char* data, size_t size);
    // The next whole frame, none while one is incomplete, or an error for bytes that
    // are no frame (after which the stream is of no further use).
    Result<std::optional<Frame>> next();

  private:
    std::string m_buffer;
    size_t m_start = 0;
};

// The context as the window process needs it: identity, permissions, the plugins'
// scripts for the pages, the page table and the window icon, whose bytes travel in the
// payload.
struct WireContext {
    json::Value header;
    std::string payload;
};
WireContext encode_context(const Context&, const std::vector<std::string>& scripts);

// A context read back, with the pages it owns.
struct ReceivedContext {
    Context context;
    std::vector<std::string> scripts;
    std::shared_ptr<void> pages; // keeps what context.pages and the icon point into
};
Result<ReceivedContext> decode_context(const json::Value& header, std::string payload);

json::Value encode_options(const WindowOptions&);
Result<WindowOptions> decode_options(const json::Value&);

// Pointer events as [type, x, y, button] each, type 0 down, 1 move, 2 up.
json::Value encode_pointer_events(const std::vector<PointerEvent>&);
Result<std::vector<PointerEvent>> decode_pointer_events(const json::Value&);

} // namespace vm::shell
