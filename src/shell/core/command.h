#pragma once

// Native commands callable from pages: a name, the arguments it takes (checked by the
// bridge before the command runs) and a handler that answers with a JSON value or an
// error text.

#include "base/result.h"
#include "shell/core/json.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vm::shell {

class App;

enum class ArgKind { String, Number };

// One argument a command takes: its key, and the JSON kind its value must have.
struct ArgRule {
    std::string key;
    ArgKind kind;
};

// Arguments that passed their check: every key of the rules is present with the right kind.
class Args {
  public:
    explicit Args(json::Object values) : m_values(std::move(values)) {}

    const std::string& string(std::string_view key) const { return find(key).as_string(); }
    // Moves a (possibly very large) string out.
    std::string take_string(std::string_view key) { return std::move(find(key).as_string()); }
    double number(std::string_view key) const { return find(key).as_number(); }

  private:
    json::Value& find(std::string_view key);
    const json::Value& find(std::string_view key) const;

    json::Object m_values;
};

using CommandHandler = std::function<Result<json::Value>(App&, Args&)>;

struct Command {
    std::vector<ArgRule> arg_rules;
    CommandHandler handler;
};

using CommandTable = std::map<std::string, Command, std::less<>>;

// Checks a call's argument object against the command's argument rules and keeps only
// the arguments they name. The error is "invalid args `KEY` for command `NAME`: " and
// the reader's message.
Result<Args> check_args(std::string_view command, const std::vector<ArgRule>& rules, json::Value arguments);

} // namespace vm::shell
