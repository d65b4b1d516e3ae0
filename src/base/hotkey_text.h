#pragma once

// Hotkey texts such as "ctrl+shift+s": tokens separated by "+", the modifiers first and
// the one key last, case-insensitive.

#include "base/result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

enum class Modifier : uint8_t {
    Control = 1 << 0,
    Shift = 1 << 1,
    Alt = 1 << 2,
    Super = 1 << 3,
};

struct Hotkey {
    uint8_t modifiers = 0; // Modifier bits
    // The key's canonical name in lower case: "s", "7", "f5", "space", "pageup".
    std::string key;

    bool has(Modifier modifier) const { return modifiers & static_cast<uint8_t>(modifier); }
    bool operator==(const Hotkey&) const = default;
};

Result<Hotkey> parse_hotkey(std::string_view text);

// The hotkey as people write it: "Ctrl+Shift+S", "Alt+F4", "Super+PageUp". The
// modifiers always come in this order, whatever order the text gave them in.
std::string describe(const Hotkey&);

// The name of the key's X keysym: "s", "7", "F5", "space", "Prior", "Print".
std::string keysym_name(const Hotkey&);

} // namespace vm
