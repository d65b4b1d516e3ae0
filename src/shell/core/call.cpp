/*
 * Refuses a page's oversized call before parsing it, and recognises a command's call by its first
 * bytes alone, so that no parse is needed for that.
 */
#include "shell/core/call.h"

namespace vm::shell {

Result<json::Value> read_call(std::string text)
{
    if (text.size() > max_call_bytes)
        return Error::from("the call is too large (" + std::to_string(text.size()) + " bytes)");
    auto parsed = json::parse(text);
    if (parsed.is_error())
        return Error::from("malformed call: " + parsed.error().text);
    return parsed.release_value();
}

bool is_command_call(std::string_view text)
{
    return text.starts_with(R"({"cmd":")");
}

} // namespace vm::shell
