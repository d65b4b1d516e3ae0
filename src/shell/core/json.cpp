/*
 * Turns JSON text into values and back, and words values for error messages. Parsing is a
 * recursive descent over a string view with one shared cursor: a value's first character picks the
 * function that reads it, and a failure at any depth ends the whole parse with a line and column.
 * Writing walks the value recursively and appends to a single string. Quoting and number
 * formatting serve both the writer and the error descriptions, so a value looks alike in both.
 */
#include "shell/core/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vm::json {

// Searches from the back, so the last of several equal keys wins: {"a":1,"a":2} gives 2. A value
// that is no object has no members and gives null.
Value* Value::find(std::string_view key)
{
    if (!is_object())
        return nullptr;
    auto& members = as_object();
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
        if (it->first == key)
            return &it->second;
    }
    return nullptr;
}

const Value* Value::find(std::string_view key) const
{
    return const_cast<Value*>(this)->find(key);
}

// Numbers are written as the pages' script writes them: the fewest digits that read back
// as the same double, plain from 1e-7 up to 1e21 and with an exponent beyond. The
// characters never depend on the process's locale, which GTK sets from the user's.
static void append_number(std::string& out, double n)
{
    double magnitude = std::fabs(n);
    auto format = magnitude == 0 || (magnitude >= 1e-7 && magnitude < 1e21) ? std::chars_format::fixed
                                                                            : std::chars_format::scientific;
    // Room enough for the longest output: fixed notation stays below 22 integer digits, and small
    // fractions add only a few zeros to at most 17 significant digits.
    char buffer[40];
    std::string_view text(buffer, std::to_chars(buffer, buffer + sizeof buffer, n, format).ptr);
    // The exponent without a padding zero ("1.5e-8", not "1.5e-08").
    if (auto e = text.find('e'); e != text.npos && text[e + 2] == '0') {
        // For "1.5e-08" the first piece is "1.5e-" and the second, which skips the zero, is "8".
        // Exponents come with at least two digits, so one is left.
        out.append(text.substr(0, e + 2));
        out.append(text.substr(e + 3));
        return;
    }
    out.append(text);
}

std::string describe(const Value& value)
{
    switch (value.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return value.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Number: {
        double n = value.as_number();
        // Whole numbers from 1e15 up are called floating point, as are infinities and NaN.
        std::string text = std::trunc(n) == n && std::fabs(n) < 1e15 ? "integer `" : "floating point `";
        append_number(text, n);
        return text + "`";
    }
    case Kind::String: {
        constexpr size_t shown = 40;
        const auto& s = value.as_string();
        std::string text = "string ";
        // The cut is made before quoting, so escapes may make the shown text longer than 40
        // characters. The dots then go in before the closing quote that append_quoted has just
        // written.
        append_quoted(text, s.size() > shown ? s.substr(0, shown) : s);
        if (s.size() > shown)
            text.insert(text.size() - 1, "...");
        return text;
    }
    case Kind::Array:
        return "sequence";
    case Kind::Object:
        return "map";
    }
    return "value";
}

namespace {

// The cursor m_pos is the only state that changes. A parse function for a string, number or
// container starts with it on the token's first character and leaves it just past the last one.
class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {}

    Result<Value> document()
    {
        auto value = TRY(parse_value(0));
        // One text holds exactly one value; only white space may follow it.
        skip_space();
        if (m_pos != m_text.size())
            return fail("trailing characters");
        return value;
    }

  private:
    Error fail(std::string_view what) const
    {
        size_t line = 1, column = 1;
        for (size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return Error::from(std::string(what) + " at line " + std::to_string(line) + " column " +
                           std::to_string(column));
    }

    void skip_space()
    {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_pos;
        }
    }

    bool consume(std::string_view word)
    {
        // Near the end substr returns a shorter piece, so a cut-off "tru" simply differs. What
        // follows the word is left to the caller: in "truex" the x is refused as a trailing
        // character.
        if (m_text.substr(m_pos, word.size()) != word)
            return false;
        m_pos += word.size();
        return true;
    }

    // The depth is the number of containers around this value. Only objects and arrays raise it,
    // and they compare it with max_depth before reading on, which bounds the recursion on deeply
    // nested input.
    Result<Value> parse_value(int depth)
    {
        skip_space();
        if (m_pos >= m_text.size())
            return fail("EOF while parsing a value");
        switch (m_text[m_pos]) {
        case '{':
            return parse_object(depth + 1);
        case '[':
            return parse_array(depth + 1);
        case '"':
            return Value(TRY(parse_string()));
        case 't':
            if (consume("true"))
                return Value(true);
            break;
        case 'f':
            if (consume("false"))
                return Value(false);
            break;
        case 'n':
            if (consume("null"))
                return Value(nullptr);
            break;
        default:
            if (m_text[m_pos] == '-' || (m_text[m_pos] >= '0' && m_text[m_pos] <= '9'))
                return parse_number();
        }
        return fail("expected value");
    }

    Result<Value> parse_object(int depth)
    {
        if (depth > max_depth)
            return fail("recursion limit exceeded");
        ++m_pos; // {
        Object members;
        skip_space();
        // The empty object is handled apart, because the loop below demands a key on each round.
        // That is also what refuses a trailing comma, as in {"a":1,}.
        if (m_pos < m_text.size() && m_text[m_pos] == '}') {
            ++m_pos;
            return Value(std::move(members));
        }
        while (true) {
            skip_space();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"')
                return fail("key must be a string");
            auto key = TRY(parse_string());
            skip_space();
            if (m_pos >= m_text.size() || m_text[m_pos] != ':')
                return fail("expected `:`");
            ++m_pos;
            auto value = TRY(parse_value(depth));
            // Equal keys are all kept, in their order; the choice between them is made in
            // Value::find.
            members.emplace_back(std::move(key), std::move(value));
            skip_space();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == '}') {
                ++m_pos;
                return Value(std::move(members));
            }
            return fail("expected `,` or `}`");
        }
    }

    Result<Value> parse_array(int depth)
    {
        if (depth > max_depth)
            return fail("recursion limit exceeded");
        ++m_pos; // [
        Array items;
        skip_space();
        if (m_pos < m_text.size() && m_text[m_pos] == ']') {
            ++m_pos;
            return Value(std::move(items));
        }
        while (true) {
            // After a comma a value must follow, so "[1,]" fails with "expected value" at the
            // bracket.
            items.push_back(TRY(parse_value(depth)));
            skip_space();
            if (m_pos < m_text.size() && m_text[m_pos] == ',') {
                ++m_pos;
                continue;
            }
            if (m_pos < m_text.size() && m_text[m_pos] == ']') {
                ++m_pos;
                return Value(std::move(items));
            }
            return fail("expected `,` or `]`");
        }
    }

    // The extent is scanned by JSON's own grammar first, and from_chars then has to consume
    // exactly that span. On its own from_chars would also take forms that JSON forbids, such as
    // "1." with no digit after the point.
    Result<Value> parse_number()
    {
        size_t start = m_pos;
        auto digits = [&] {
            size_t from = m_pos;
            while (m_pos < m_text.size() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9')
                ++m_pos;
            return m_pos - from;
        };
        bool negative = m_text[m_pos] == '-';
        if (negative)
            ++m_pos;
        size_t integer_start = m_pos;
        // A leading zero stands alone. For "01" the number ends after the 0, and the 1 left over
        // makes the caller fail.
        if (m_pos < m_text.size() && m_text[m_pos] == '0') {
            ++m_pos;
        } else if (digits() == 0) {
            return fail("invalid number");
        }
        size_t integer_end = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '.') {
            ++m_pos;
            if (digits() == 0)
                return fail("invalid number");
        }
        size_t mantissa_end = m_pos;
        if (m_pos < m_text.size() && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
            ++m_pos;
            if (m_pos < m_text.size() && (m_text[m_pos] == '+' || m_text[m_pos] == '-'))
                ++m_pos;
            if (digits() == 0)
                return fail("invalid number");
        }
        double n = 0;
        auto read = std::from_chars(m_text.data() + start, m_text.data() + m_pos, n);
        // This one error code covers both too large and too small, and n is left unset, so the
        // digits themselves must tell which it was.
        if (read.ec == std::errc::result_out_of_range) {
            // Too small a number reads as zero, as in the pages' script; too large a one
            // is refused.
            if (!underflows(integer_start, integer_end, mantissa_end))
                return fail("number out of range");
            n = negative ? -0.0 : 0.0;
        } else if (read.ec != std::errc() || read.ptr != m_text.data() + m_pos) {
            return fail("invalid number");
        }
        return Value(n);
    }

    // Whether the number whose digits and exponent were just read lies below 1: the
    // decimal exponent of its first significant digit is negative.
    bool underflows(size_t integer_start, size_t integer_end, size_t mantissa_end) const
    {
        // This starts as the exponent of the first written digit, 2 for "123", and drops by one
        // for each leading zero: "0.001" goes from 0 to -3.
        long long leading = integer_end - integer_start - 1;
        for (size_t i = integer_start; i < mantissa_end; ++i) {
            if (m_text[i] == '.')
                continue;
            if (m_text[i] != '0')
                break;
            --leading;
        }
        // The cursor still stands at the number's end, so equality means that no exponent was
        // written.
        if (mantissa_end == m_pos)
            return leading < 0;
        size_t exponent_start = mantissa_end + 1;
        bool exponent_negative = m_text[exponent_start] == '-';
        // from_chars accepts no plus sign, so the sign is stepped over here and applied at the
        // end.
        if (m_text[exponent_start] == '-' || m_text[exponent_start] == '+')
            ++exponent_start;
        long long exponent = 0;
        auto read = std::from_chars(m_text.data() + exponent_start, m_text.data() + m_pos, exponent);
        // An exponent beyond any count of digits decides alone.
        if (read.ec != std::errc() || exponent > (1LL << 40))
            return exponent_negative;
        // For "0.001e-400" this is -3 - 400 = -403, too small; for "123e400" it is 2 + 400 = 402,
        // too large.
        return leading + (exponent_negative ? -exponent : exponent) < 0;
    }

    // Expects a code point up to 0x10FFFF that is no surrogate, which parse_string sees to. The
    // first byte's high bits tell the length, and each later byte carries six bits: 0x20AC becomes
    // E2 82 AC.
    static void append_utf8(std::string& out, uint32_t code)
    {
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xF0 | (code >> 18));
            out += char(0x80 | ((code >> 12) & 0x3F));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
    }

    // Starts just past the "u" and consumes four digits, most significant first. The length is
    // checked once up front, so the loop can read without testing for the end.
    Result<uint32_t> hex4()
    {
        if (m_pos + 4 > m_text.size())
            return fail("EOF while parsing a string");
        uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            char c = m_text[m_pos++];
            code <<= 4;
            if (c >= '0' && c <= '9')
                code |= c - '0';
            else if (c >= 'a' && c <= 'f')
                code |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                code |= c - 'A' + 10;
            else
                return fail("invalid escape");
        }
        return code;
    }

    Result<std::string> parse_string()
    {
        ++m_pos; // "
        std::string out;
        while (true) {
            // Long runs without escapes (pictures as Base64) are copied in one piece.
            size_t run = m_pos;
            while (run < m_text.size()) {
                // Unsigned, because the bytes of non-ASCII characters would be negative in a
                // signed char and pass for control characters.
                unsigned char c = m_text[run];
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                ++run;
            }
            out.append(m_text.data() + m_pos, run - m_pos);
            m_pos = run;
            if (m_pos >= m_text.size())
                return fail("EOF while parsing a string");
            char c = m_text[m_pos++];
            if (c == '"')
                return out;
            // The run stopped at a quote, a backslash or a control character, and the quote has
            // been dealt with; without a backslash it can only be the last.
            if (c != '\\')
                return fail("control character in string");
            if (m_pos >= m_text.size())
                return fail("EOF while parsing a string");
            char e = m_text[m_pos++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                out += e;
                break;
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                uint32_t code = TRY(hex4());
                if (code >= 0xD800 && code < 0xDC00 && m_text.substr(m_pos, 2) == "\\u") {
                    size_t save = m_pos;
                    m_pos += 2;
                    uint32_t low = TRY(hex4());
                    if (low >= 0xDC00 && low < 0xE000)
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    else
                        m_pos = save;
                }
                if (code >= 0xD800 && code < 0xE000)
                    code = 0xFFFD; // a lone surrogate has no UTF-8 form
                append_utf8(out, code);
                break;
            }
            default:
                return fail("invalid escape");
            }
        }
    }

    std::string_view m_text;
    size_t m_pos = 0;
};

// Writes compactly, without white space, and keeps the members in their stored order, equal keys
// included.
void serialize_into(std::string& out, const Value& value)
{
    switch (value.kind()) {
    case Kind::Null:
        out += "null";
        break;
    case Kind::Bool:
        out += value.as_bool() ? "true" : "false";
        break;
    case Kind::Number: {
        double n = value.as_number();
        // JSON has no notation for infinities and NaN, so they become null, as in the pages'
        // script.
        if (std::isfinite(n))
            append_number(out, n);
        else
            out += "null";
        break;
    }
    case Kind::String:
        append_quoted(out, value.as_string());
        break;
    case Kind::Array: {
        out += '[';
        bool first = true;
        for (auto& item : value.as_array()) {
            if (!std::exchange(first, false))
                out += ',';
            serialize_into(out, item);
        }
        out += ']';
        break;
    }
    case Kind::Object: {
        out += '{';
        bool first = true;
        for (auto& [key, item] : value.as_object()) {
            if (!std::exchange(first, false))
                out += ',';
            append_quoted(out, key);
            out += ':';
            serialize_into(out, item);
        }
        out += '}';
        break;
    }
    }
}

} // namespace

// The reader only views the text, which must stay in place until this returns; parsed strings are
// copies.
Result<Value> parse(std::string_view text)
{
    return Reader(text).document();
}

std::string serialize(const Value& value)
{
    std::string out;
    serialize_into(out, value);
    return out;
}

void append_quoted(std::string& out, std::string_view s)
{
    // Reserves for the case without escapes, the text and its two quotes; escapes let the string
    // grow further.
    out.reserve(out.size() + s.size() + 2);
    out += '"';
    // As unsigned, bytes from 0x80 up stay clear of the control range below, and UTF-8 text goes
    // out unchanged.
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

} // namespace vm::json
