#pragma once

// A small JSON value and reader for what crosses the script bridge. The reader is
// strict (RFC 8259), bounded in nesting depth, and keeps numbers as doubles.

#include "base/result.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vm::json {

class Value;
using Array = std::vector<Value>;
using Object = std::vector<std::pair<std::string, Value>>;

enum class Kind { Null, Bool, Number, String, Array, Object };

class Value {
  public:
    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : m_data(b) {}
    Value(double n) : m_data(n) {}
    Value(int n) : m_data(double(n)) {}
    Value(std::string s) : m_data(std::move(s)) {}
    Value(const char* s) : m_data(std::string(s)) {}
    Value(Array a) : m_data(std::move(a)) {}
    Value(Object o) : m_data(std::move(o)) {}

    Kind kind() const { return Kind(m_data.index()); }
    bool is_null() const { return kind() == Kind::Null; }
    bool is_string() const { return kind() == Kind::String; }
    bool is_number() const { return kind() == Kind::Number; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return std::get<bool>(m_data); }
    double as_number() const { return std::get<double>(m_data); }
    const std::string& as_string() const { return std::get<std::string>(m_data); }
    std::string& as_string() { return std::get<std::string>(m_data); }
    const Array& as_array() const { return std::get<Array>(m_data); }
    const Object& as_object() const { return std::get<Object>(m_data); }
    Object& as_object() { return std::get<Object>(m_data); }

    // The member with this key, or nullptr. The last one wins for repeated keys.
    Value* find(std::string_view key);
    const Value* find(std::string_view key) const;

    bool operator==(const Value&) const = default;

  private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> m_data;
};

// What a value is, in words, for error texts: `string "abc"`, `integer 3`, `map`...
std::string describe(const Value&);

constexpr int max_depth = 64;

Result<Value> parse(std::string_view text);
std::string serialize(const Value&);

// Appends `s` as a JSON string literal (quotes included) to `out`.
void append_quoted(std::string& out, std::string_view s);

} // namespace vm::json
