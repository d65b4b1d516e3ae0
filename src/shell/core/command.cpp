/*
 * Checks a page's arguments against a command's rules and serves them to the handler by key. The
 * check collects the named values into an Args, dropping the others, so the typed getters there
 * can read a value without testing its kind again. A lookup outside the rules ends the process.
 */
#include "shell/core/command.h"

namespace vm::shell {

json::Value& Args::find(std::string_view key)
{
    for (auto& [name, value] : m_values) {
        if (name == key)
            return value;
    }
    // Only keys that passed check_args are asked for.
    std::abort();
}

const json::Value& Args::find(std::string_view key) const
{
    return const_cast<Args*>(this)->find(key);
}

static bool has_kind(const json::Value& value, ArgKind kind)
{
    switch (kind) {
    case ArgKind::String:
        return value.is_string();
    case ArgKind::Number:
        return value.is_number();
    }
    return false;
}

static const char* expected(ArgKind kind)
{
    return kind == ArgKind::String ? "a string" : "a number";
}

Result<Args> check_args(std::string_view command, const std::vector<ArgRule>& rules, json::Value arguments)
{
    auto invalid = [&](const std::string& key, const std::string& message) {
        return Error::from("invalid args `" + key + "` for command `" + std::string(command) +
                           "`: " + message);
    };
    json::Object checked;
    // A command without rules accepts whatever was sent, even something that is no object, and
    // sees none of it.
    if (rules.empty())
        return Args(std::move(checked));
    // No single key is at fault here, so the error names the first rule's.
    if (!arguments.is_object())
        return invalid(rules.front().key, "invalid type: " + json::describe(arguments) + ", expected a map");
    for (auto& wanted : rules) {
        auto* value = arguments.find(wanted.key);
        if (!value)
            return invalid(wanted.key,
                           "command " + std::string(command) + " missing required key " + wanted.key);
        if (!has_kind(*value, wanted.kind))
            return invalid(wanted.key,
                           "invalid type: " + json::describe(*value) + ", expected " + expected(wanted.kind));
    }
    // Values are moved, not copied, since one may be a whole picture.
    for (auto& wanted : rules)
        checked.emplace_back(wanted.key, std::move(*arguments.find(wanted.key)));
    return Args(std::move(checked));
}

} // namespace vm::shell
