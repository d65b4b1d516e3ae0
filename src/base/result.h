#pragma once

// A value or an error text. Errors in this program are always texts: the failing
// service's own description, or one of the program's short texts. They become visible
// (on a page or on stderr) only at the edge.

#include <string>
#include <utility>
#include <variant>

namespace vm {

struct Error {
    std::string text;

    static Error from(std::string text) { return Error{std::move(text)}; }
};

template <typename T> class [[nodiscard]] Result {
  public:
    Result(T value) : m_data(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_data(std::in_place_index<1>, std::move(error)) {}

    bool is_error() const { return m_data.index() == 1; }
    explicit operator bool() const { return !is_error(); }

    T& value() & { return std::get<0>(m_data); }
    const T& value() const& { return std::get<0>(m_data); }
    T release_value() { return std::move(std::get<0>(m_data)); }

    const Error& error() const { return std::get<1>(m_data); }
    Error release_error() { return std::move(std::get<1>(m_data)); }

  private:
    std::variant<T, Error> m_data;
};

template <> class [[nodiscard]] Result<void> {
  public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    bool is_error() const { return m_failed; }
    explicit operator bool() const { return !m_failed; }
    void release_value() {}

    const Error& error() const { return m_error; }
    Error release_error() { return std::move(m_error); }

  private:
    Error m_error;
    bool m_failed = false;
};

} // namespace vm

// Propagates an error to the caller, or yields the value. A GNU statement expression,
// understood by both GCC and Clang.
#define TRY(expr)                                                                                            \
    ({                                                                                                       \
        auto _try_result = (expr);                                                                           \
        if (_try_result.is_error())                                                                          \
            return _try_result.release_error();                                                              \
        _try_result.release_value();                                                                         \
    })
