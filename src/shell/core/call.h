#pragma once

// A page's call as the bridge sends it: one JSON text, {"cmd": name, "args": {...}} for
// one of the application's commands, {"op": name, "args": {...}} for one of the shell's
// own operations.

#include "base/result.h"
#include "shell/core/json.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vm::shell {

// A call bigger than this is refused before it is read; the largest legitimate call is
// a picture of a few tens of megabytes.
inline constexpr size_t max_call_bytes = 512u << 20;

// Reads a call: the JSON value, or "the call is too large (N bytes)" or "malformed
// call: " and the reader's message.
Result<json::Value> read_call(std::string text);

// Whether the text is certainly a call of one of the application's commands, as the
// bridge writes them ({"cmd":"...), without reading it whole: a command's call can carry
// a picture, and only the application reads it.
bool is_command_call(std::string_view text);

} // namespace vm::shell
