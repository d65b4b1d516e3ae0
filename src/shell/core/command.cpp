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

const json::Value& Args::find(std::string_view key) const { return const_cast<Args*>(this)->find(key); }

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

static const char* expected(ArgKind kind) { return kind == ArgKind::String ? "a string" : "a number"; }

Result<Args> check_args(std::string_view command, const std::vector<ArgSpec>& specs, json::Value arguments)
{
    auto invalid = [&](const std::string& key, const std::string& message) {
        return Error::from("invalid args `" + key + "` for command `" + std::string(command) + "`: " + message);
    };
    json::Object checked;
    if (specs.empty())
        return Args(std::move(checked));
    if (!arguments.is_object())
        return invalid(specs.front().key, "invalid type: " + json::describe(arguments) + ", expected a map");
    for (auto& spec : specs) {
        auto* value = arguments.find(spec.key);
        if (!value)
            return invalid(spec.key, "command " + std::string(command) + " missing required key " + spec.key);
        if (!has_kind(*value, spec.kind))
            return invalid(spec.key, "invalid type: " + json::describe(*value) + ", expected " + expected(spec.kind));
    }
    for (auto& spec : specs)
        checked.emplace_back(spec.key, std::move(*arguments.find(spec.key)));
    return Args(std::move(checked));
}

} // namespace vm::shell
