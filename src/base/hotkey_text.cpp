/*
 * Turns hotkey texts into modifier bits and one canonical key name, and turns that form into
 * display text and X keysym names. parse_hotkey splits the text at plus signs, lowers each token
 * and tries it as a modifier first, then as a key. describe and keysym_name rely on the canonical
 * name it stores and look it up in the same table of named keys.
 */
#include "base/hotkey_text.h"

#include <array>
#include <optional>

namespace vm {

namespace {

struct ModifierName {
    std::string_view token;
    Modifier modifier;
};

// Tokens must be lower case, since parse_hotkey lowers its input before the lookup. Two spellings
// of one modifier share a bit, so "ctrl+control+s" is refused as a modifier given twice.
constexpr std::array modifier_names{
    ModifierName{"ctrl", Modifier::Control}, ModifierName{"control", Modifier::Control},
    ModifierName{"shift", Modifier::Shift},  ModifierName{"alt", Modifier::Alt},
    ModifierName{"super", Modifier::Super},  ModifierName{"meta", Modifier::Super},
};

// Keys with a name of more than one character: the canonical name, how it is displayed,
// an alias, and the X keysym's name.
struct NamedKey {
    std::string_view name;
    std::string_view display;
    // Empty when the key has no second spelling; canonical_key then skips it.
    std::string_view alias;
    std::string_view keysym;
};

constexpr std::array named_keys{
    NamedKey{"space", "Space", "", "space"},
    NamedKey{"enter", "Enter", "return", "Return"},
    NamedKey{"tab", "Tab", "", "Tab"},
    NamedKey{"escape", "Escape", "esc", "Escape"},
    NamedKey{"backspace", "Backspace", "", "BackSpace"},
    NamedKey{"delete", "Delete", "del", "Delete"},
    NamedKey{"insert", "Insert", "ins", "Insert"},
    NamedKey{"home", "Home", "", "Home"},
    NamedKey{"end", "End", "", "End"},
    NamedKey{"pageup", "PageUp", "pgup", "Prior"},
    NamedKey{"pagedown", "PageDown", "pgdn", "Next"},
    NamedKey{"up", "Up", "", "Up"},
    NamedKey{"down", "Down", "", "Down"},
    NamedKey{"left", "Left", "", "Left"},
    NamedKey{"right", "Right", "", "Right"},
    NamedKey{"printscreen", "PrintScreen", "print", "Print"},
};

// Matches canonical names only, not aliases: "esc" gives null here, "escape" is found. Null also
// means a letter, digit or function key, which callers handle themselves.
const NamedKey* named_key(std::string_view name)
{
    for (const auto& key : named_keys) {
        if (key.name == name)
            return &key;
    }
    return nullptr;
}

// Changes ASCII letters only, whatever the locale; other bytes pass through as they are.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The result is a view into the caller's text, so it is valid only as long as that text.
std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<Modifier> modifier_named(std::string_view token)
{
    for (const auto& entry : modifier_names) {
        if (entry.token == token)
            return entry.modifier;
    }
    return std::nullopt;
}

// F1 to F24.
bool is_function_key(std::string_view token)
{
    // At most two characters follow the "f", so the number below cannot overflow.
    if (token.size() < 2 || token.size() > 3 || token[0] != 'f')
        return false;
    int number = 0;
    for (char c : token.substr(1)) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    // A leading zero is refused, so "f05" is no second spelling of "f5"; "f24" passes and "f25"
    // does not.
    return token[1] != '0' && number >= 1 && number <= 24;
}

std::optional<std::string> canonical_key(std::string_view token)
{
    if (token.size() == 1 && ((token[0] >= 'a' && token[0] <= 'z') || (token[0] >= '0' && token[0] <= '9')))
        return std::string(token);
    if (is_function_key(token))
        return std::string(token);
    // An alias yields the canonical name, "pgup" becoming "pageup", so that hotkeys spelled
    // differently compare equal.
    for (const auto& key : named_keys) {
        if (key.name == token || (!key.alias.empty() && key.alias == token))
            return std::string(key.name);
    }
    return std::nullopt;
}

} // namespace

Result<Hotkey> parse_hotkey(std::string_view text)
{
    auto const quoted = [&] { return " in hotkey `" + std::string(text) + "`"; };
    if (trim(text).empty())
        return Error::from("empty hotkey");

    Hotkey hotkey;
    std::string_view rest = text;
    while (true) {
        auto const plus = rest.find('+');
        // Without a further plus sign, the position is npos and substr takes the whole rest. A
        // plus sign cannot itself be the key: "ctrl++" gives an empty second token.
        auto const raw = trim(rest.substr(0, plus));
        if (raw.empty())
            return Error::from("empty token" + quoted());
        auto const token = lower(raw);

        if (auto const modifier = modifier_named(token)) {
            if (!hotkey.key.empty())
                return Error::from("modifier `" + std::string(raw) + "` after the key" + quoted());
            if (hotkey.has(*modifier))
                return Error::from("modifier `" + std::string(raw) + "` given twice" + quoted());
            hotkey.modifiers |= static_cast<uint8_t>(*modifier);
        } else {
            if (!hotkey.key.empty())
                return Error::from("more than one key" + quoted());
            auto key = canonical_key(token);
            if (!key)
                return Error::from("unknown key `" + std::string(raw) + "`" + quoted());
            hotkey.key = std::move(*key);
        }

        if (plus == std::string_view::npos)
            break;
        // For "ctrl+s" the plus is at 4, so five characters go and "s" remains. After a trailing
        // plus nothing remains, and the next pass reports an empty token.
        rest.remove_prefix(plus + 1);
    }
    // Reached with modifiers alone, as in "ctrl+shift".
    if (hotkey.key.empty())
        return Error::from("no key" + quoted());
    return hotkey;
}

std::string describe(const Hotkey& hotkey)
{
    std::string out;
    if (hotkey.has(Modifier::Control))
        out += "Ctrl+";
    if (hotkey.has(Modifier::Shift))
        out += "Shift+";
    if (hotkey.has(Modifier::Alt))
        out += "Alt+";
    if (hotkey.has(Modifier::Super))
        out += "Super+";

    if (auto const* key = named_key(hotkey.key))
        return out + std::string(key->display);
    // Letters, digits and function keys are shown in upper case.
    for (char c : hotkey.key)
        out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    return out;
}

std::string keysym_name(const Hotkey& hotkey)
{
    // Named keys must be tried first: the length test below would otherwise turn "space" into
    // "Fpace".
    if (auto const* key = named_key(hotkey.key))
        return std::string(key->keysym);
    // Function keys are "F5"; letters and digits are their own lower-case keysyms.
    if (hotkey.key.size() > 1)
        return "F" + hotkey.key.substr(1);
    return hotkey.key;
}

} // namespace vm
