/*
 * Checks the parsing of hotkey texts and the two ways back to text, from tables of cases. Accepted
 * texts go through parse_hotkey once, and that one result is then compared as modifier bits and
 * key, as the text describe gives and as the name keysym_name gives. Malformed texts have to fail
 * with an exact message, so a change of wording shows up here.
 */
#include "base/hotkey_text.h"

#include <gtest/gtest.h>

using vm::describe;
using vm::keysym_name;
using vm::Modifier;
using vm::parse_hotkey;

namespace {

// Ors the flags into one mask, so the order in which a case lists them makes no difference.
constexpr uint8_t bits(std::initializer_list<Modifier> modifiers)
{
    uint8_t out = 0;
    for (auto m : modifiers)
        out |= static_cast<uint8_t>(m);
    return out;
}

} // namespace

TEST(HotkeyText, ParsesModifiersAndKeyInAnyCase)
{
    struct Case {
        const char* text;
        uint8_t modifiers;
        const char* key;
        // In a fixed order and case, whatever was typed: `super+shift+Return` comes back as
        // `Shift+Super+Enter`.
        const char* described;
        // Can differ from the parsed key: `pgup` is stored as `pageup` and gives the keysym
        // `Prior`.
        const char* keysym;
    };
    Case const cases[] = {
        {"ctrl+shift+s", bits({Modifier::Control, Modifier::Shift}), "s", "Ctrl+Shift+S", "s"},
        {"CTRL+Shift+S", bits({Modifier::Control, Modifier::Shift}), "s", "Ctrl+Shift+S", "s"},
        {"shift+control+s", bits({Modifier::Control, Modifier::Shift}), "s", "Ctrl+Shift+S", "s"},
        {" ctrl + alt + F4 ", bits({Modifier::Control, Modifier::Alt}), "f4", "Ctrl+Alt+F4", "F4"},
        {"super+Space", bits({Modifier::Super}), "space", "Super+Space", "space"},
        {"meta+pgup", bits({Modifier::Super}), "pageup", "Super+PageUp", "Prior"},
        {"alt+7", bits({Modifier::Alt}), "7", "Alt+7", "7"},
        {"Print", 0, "printscreen", "PrintScreen", "Print"},
        {"ctrl+F24", bits({Modifier::Control}), "f24", "Ctrl+F24", "F24"},
        {"super+shift+Return", bits({Modifier::Super, Modifier::Shift}), "enter", "Shift+Super+Enter",
         "Return"},
    };
    for (const auto& c : cases) {
        auto result = parse_hotkey(c.text);
        // Has to stop the test on an error, as the lines below read the value.
        ASSERT_FALSE(result.is_error()) << c.text << ": " << result.error().text;
        EXPECT_EQ(result.value().modifiers, c.modifiers) << c.text;
        EXPECT_EQ(result.value().key, c.key) << c.text;
        EXPECT_EQ(describe(result.value()), c.described) << c.text;
        EXPECT_EQ(keysym_name(result.value()), c.keysym) << c.text;
    }
}

TEST(HotkeyText, RejectsMalformedTexts)
{
    struct Case {
        const char* text;
        // Quotes the token as typed, which is why the second modifier of `ctrl+Ctrl+s` is reported
        // as `Ctrl`.
        const char* error;
    };
    Case const cases[] = {
        {"", "empty hotkey"},
        {"   ", "empty hotkey"},
        {"ctrl++s", "empty token in hotkey `ctrl++s`"},
        {"ctrl+shift+", "empty token in hotkey `ctrl+shift+`"},
        {"+s", "empty token in hotkey `+s`"},
        {"ctrl+shift", "no key in hotkey `ctrl+shift`"},
        {"s+ctrl", "modifier `ctrl` after the key in hotkey `s+ctrl`"},
        {"ctrl+a+b", "more than one key in hotkey `ctrl+a+b`"},
        {"ctrl+Ctrl+s", "modifier `Ctrl` given twice in hotkey `ctrl+Ctrl+s`"},
        {"ctrl+shift+ß", "unknown key `ß` in hotkey `ctrl+shift+ß`"},
        {"ctrl+f25", "unknown key `f25` in hotkey `ctrl+f25`"},
        {"ctrl+f0", "unknown key `f0` in hotkey `ctrl+f0`"},
        {"hyper+s", "unknown key `hyper` in hotkey `hyper+s`"},
    };
    for (const auto& c : cases) {
        auto result = parse_hotkey(c.text);
        ASSERT_TRUE(result.is_error()) << c.text;
        EXPECT_EQ(result.error().text, c.error) << c.text;
    }
}
