#include "codec/base64.h"

#include <array>
#include <cstring>

namespace vm::codec {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char pad = '=';

// Every 12-bit value as its two symbols, so that three bytes become four symbols in two
// look-ups.
constexpr auto symbol_pairs = [] {
    std::array<std::array<char, 2>, 4096> table{};
    for (size_t i = 0; i < table.size(); ++i)
        table[i] = {alphabet[i >> 6], alphabet[i & 63]};
    return table;
}();

// Bit 24 marks a character outside the alphabet; it survives the OR of a whole quad.
constexpr uint32_t invalid = 1u << 24;

// Symbol values already shifted to their place in a quad's 24 bits.
template <int Shift> constexpr auto make_decode_table()
{
    std::array<uint32_t, 256> table{};
    table.fill(invalid);
    for (uint32_t i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(alphabet[i])] = i << Shift;
    return table;
}
constexpr auto decode0 = make_decode_table<18>();
constexpr auto decode1 = make_decode_table<12>();
constexpr auto decode2 = make_decode_table<6>();
constexpr auto decode3 = make_decode_table<0>();

bool is_symbol(uint8_t c)
{
    return decode3[c] != invalid;
}

Error invalid_symbol(uint8_t code, size_t offset)
{
    return Error::from("Invalid symbol " + std::to_string(code) + ", offset " + std::to_string(offset) + ".");
}

void encode_into(char* out, const uint8_t* in, size_t size)
{
    size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8 | in[i + 2];
        std::memcpy(out, symbol_pairs[v >> 12].data(), 2);
        std::memcpy(out + 2, symbol_pairs[v & 0xFFF].data(), 2);
    }
    size_t rest = size - i;
    if (rest == 1) {
        uint32_t v = uint32_t(in[i]) << 16;
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = pad;
        out[3] = pad;
    } else if (rest == 2) {
        uint32_t v = uint32_t(in[i]) << 16 | uint32_t(in[i + 1]) << 8;
        out[0] = alphabet[v >> 18];
        out[1] = alphabet[(v >> 12) & 63];
        out[2] = alphabet[(v >> 6) & 63];
        out[3] = pad;
    }
}

} // namespace

std::string base64_encode(std::span<const uint8_t> bytes)
{
    std::string out;
    base64_encode_append(out, bytes);
    return out;
}

void base64_encode_append(std::string& out, std::span<const uint8_t> bytes)
{
    size_t start = out.size();
    out.resize(start + base64_encoded_size(bytes.size()));
    encode_into(out.data() + start, bytes.data(), bytes.size());
}

Result<std::vector<uint8_t>> base64_decode(std::string_view text)
{
    auto in = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    std::vector<uint8_t> out;
    if (n == 0)
        return out;

    // A single stray character at the end, typically a newline, is named before anything
    // else: it is the likeliest fault and the rest of the text may be fine.
    size_t remainder = n % 4;
    if (remainder == 1 && in[n - 1] != pad && !is_symbol(in[n - 1]))
        return invalid_symbol(in[n - 1], n - 1);

    // All complete quads except the last group, which may hold padding.
    size_t body = n - remainder - (remainder == 0 ? 4 : 0);
    out.resize(body / 4 * 3 + 3);
    uint8_t* o = out.data();
    for (size_t i = 0; i < body; i += 4, o += 3) {
        uint32_t v = decode0[in[i]] | decode1[in[i + 1]] | decode2[in[i + 2]] | decode3[in[i + 3]];
        if (v & invalid) {
            for (size_t k = i;; ++k) {
                if (!is_symbol(in[k]))
                    return invalid_symbol(in[k], k);
            }
        }
        o[0] = uint8_t(v >> 16);
        o[1] = uint8_t(v >> 8);
        o[2] = uint8_t(v);
    }

    // The last group: two to four symbols, then "=" up to a whole quad.
    uint32_t symbols[4] = {};
    size_t symbol_count = 0;
    size_t padding_count = 0;
    size_t first_pad = 0;
    for (size_t i = body; i < n; ++i) {
        uint8_t c = in[i];
        if (c == pad) {
            if (i - body < 2)
                return invalid_symbol(c, i);
            if (padding_count++ == 0)
                first_pad = i;
            continue;
        }
        if (padding_count > 0)
            return invalid_symbol(pad, first_pad);
        if (!is_symbol(c))
            return invalid_symbol(c, i);
        symbols[symbol_count++] = decode3[c];
    }
    if (symbol_count < 2)
        return Error::from("Invalid input length: " + std::to_string(body + symbol_count));
    if ((symbol_count + padding_count) % 4 != 0)
        return Error::from(std::string("Invalid padding"));

    uint32_t v = symbols[0] << 18 | symbols[1] << 12 | symbols[2] << 6 | symbols[3];
    size_t tail_bytes = symbol_count * 6 / 8;
    uint32_t unused_bits = 0xFFFFFFu >> (tail_bytes * 8);
    if (v & unused_bits) {
        size_t last = body + symbol_count - 1;
        return Error::from("Invalid last symbol " + std::to_string(in[last]) + ", offset " +
                           std::to_string(last) + ".");
    }
    for (size_t k = 0; k < tail_bytes; ++k)
        o[k] = uint8_t(v >> (16 - 8 * k));
    out.resize(body / 4 * 3 + tail_bytes);
    return out;
}

} // namespace vm::codec
