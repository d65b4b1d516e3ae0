// The shell's pure parts: the JSON reader, argument checks, the permission table, the
// exit rule and the version.

#include "app/identity.h"
#include "shell/core/command.h"
#include "shell/core/context.h"
#include "shell/core/json.h"
#include "shell/core/run_event.h"

#include <bit>
#include <gtest/gtest.h>

using namespace vm;

// Checks the pure parts of the shell with tables of cases run through loops. The JSON tests read
// text with parse(), write it with serialize() and join the two in round trips; the argument tests
// pass parsed JSON to check_args(), so they rest on the reader. The tests share no state. Error
// texts of the reader and the argument checks are compared word for word, so a reworded message
// means changing its row.
TEST(Json, ReadsWhatPagesSend)
{
    struct Case {
        const char* text;
        json::Value value;
    } cases[] = {
        {R"({"png":"data:image/png;base64,iVBO","w":500.5,"h":3})",
         json::Object{{"png", "data:image/png;base64,iVBO"}, {"w", 500.5}, {"h", 3}}},
        {R"( [1, -2.5e2, true, false, null, "a\"b\\c\/\n\u00e9\ud83d\ude00"] )",
         json::Array{1, -250.0, true, false, nullptr, "a\"b\\c/\n\u00e9\U0001F600"}},
        {R"("\ud800x")", json::Value("\uFFFDx")},
        {R"({"k":1,"k":2})", json::Object{{"k", 1}, {"k", 2}}},
    };
    for (auto& c : cases) {
        auto parsed = json::parse(c.text);
        ASSERT_FALSE(parsed.is_error()) << c.text << ": " << parsed.error().text;
        EXPECT_EQ(parsed.value(), c.value) << c.text;
    }
    EXPECT_EQ(json::parse(R"({"k":1,"k":2})").value().find("k")->as_number(), 2) << "the last key wins";
}

TEST(Json, RefusesMalformedAndHostileInput)
{
    // One level more than the limit, closed as often as opened, so that only the depth is wrong.
    // The expected column 65 is a literal: changing max_depth means changing that row too.
    std::string deep(json::max_depth + 1, '[');
    deep += std::string(json::max_depth + 1, ']');
    // Columns count from 1: in {"a":1,} the brace found where a key should be is the eighth
    // character. Input that ends too early is reported one past its last character, so the four
    // characters of "abc give column 5, and 1e999 likewise gives 6.
    struct Case {
        std::string text;
        const char* error;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 1"},
        {"{\"a\":1,}", "key must be a string at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"\"tab\there\"", "control character in string at line 1 column 6"},
        {"01", "trailing characters at line 1 column 2"},
        {"1e999", "number out of range at line 1 column 6"},
        {"NaN", "expected value at line 1 column 1"},
        {"\"abc", "EOF while parsing a string at line 1 column 5"},
        {deep, "recursion limit exceeded at line 1 column 65"},
    };
    for (auto& c : cases) {
        auto parsed = json::parse(c.text);
        ASSERT_TRUE(parsed.is_error()) << c.text;
        EXPECT_EQ(parsed.error().text, c.error) << c.text;
    }
}

TEST(Json, SerializesRoundTrip)
{
    json::Value value =
        json::Object{{"s", "q\"\\\n\x01"}, {"n", 520.5}, {"i", 372}, {"a", json::Array{nullptr, true}}};
    EXPECT_EQ(json::serialize(value), R"({"s":"q\"\\\n\u0001","n":520.5,"i":372,"a":[null,true]})");
    EXPECT_EQ(json::parse(json::serialize(value)).value(), value);
}

TEST(Json, NumbersAreWrittenInTheirShortestExactForm)
{
    // 0.1 + 0.2 needs all seventeen digits, since 0.3 would read back as a different double. 1e20
    // is written out in full, while 1e21 takes an exponent. The last two rows are the smallest and
    // the largest positive doubles.
    struct Case {
        double value;
        const char* text; // as the pages' script writes it
    } cases[] = {
        {432.5, "432.5"},
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0"},
        {123456789012345680.0, "123456789012345680"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {1e-7, "0.0000001"},
        {-1.5e-8, "-1.5e-8"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(json::serialize(c.value), c.text);
        auto back = json::parse(c.text);
        ASSERT_FALSE(back.is_error()) << c.text;
        // Compares the bits because == holds 0.0 and -0.0 equal, and so would not notice a lost
        // sign in the -0 row.
        EXPECT_EQ(std::bit_cast<uint64_t>(back.value().as_number()), std::bit_cast<uint64_t>(c.value))
            << c.text;
    }
    // Too small a number reads as zero, as in the pages' script; too large a one is
    // refused (see RefusesMalformedAndHostileInput).
    for (std::string tiny : std::vector<std::string>{"1e-400", "-1e-400", "0." + std::string(400, '0') + "1",
                                                     "1000e-99999999999999999999"}) {
        // The exponent in the last text, twenty nines, does not fit a 64-bit integer; the number
        // must still come out as zero, not as an error.
        auto read = json::parse(tiny);
        ASSERT_FALSE(read.is_error()) << tiny;
        EXPECT_EQ(read.value().as_number(), 0.0) << tiny;
    }
    EXPECT_EQ(json::parse("1" + std::string(400, '0')).error().text,
              "number out of range at line 1 column 402");
}

TEST(CheckArgs, ReportsTheKeyTheCommandAndTheReason)
{
    // The order of the rules decides what is reported: {} lacks all three keys and "text" is no
    // map at all, yet both are refused under png, the first rule.
    std::vector<shell::ArgRule> open_card = {
        {"png", shell::ArgKind::String}, {"w", shell::ArgKind::Number}, {"h", shell::ArgKind::Number}};
    // An absent key and a null one fail differently: the first as missing, the second as a wrong
    // type. Keys without a rule, such as extra, are accepted.
    struct Case {
        const char* args;
        const char* error; // nullptr: accepted
    } cases[] = {
        {R"({"png":"x","w":4,"h":4.5,"extra":[1]})", nullptr},
        {R"({"png":"x","w":"4","h":4})",
         "invalid args `w` for command `open_card`: invalid type: string \"4\", expected a number"},
        {R"({"png":"x","w":4})",
         "invalid args `h` for command `open_card`: command open_card missing required key h"},
        {R"({"png":7,"w":4,"h":4})",
         "invalid args `png` for command `open_card`: invalid type: integer `7`, expected a string"},
        {R"({"png":"x","w":null,"h":4})",
         "invalid args `w` for command `open_card`: invalid type: null, expected a number"},
        {R"({"png":"x","w":{},"h":4})",
         "invalid args `w` for command `open_card`: invalid type: map, expected a number"},
        {R"("text")",
         "invalid args `png` for command `open_card`: invalid type: string \"text\", expected a map"},
        {R"([1,2])", "invalid args `png` for command `open_card`: invalid type: sequence, expected a map"},
        {R"(null)", "invalid args `png` for command `open_card`: invalid type: null, expected a map"},
        {R"({})", "invalid args `png` for command `open_card`: command open_card missing required key png"},
        {R"({"png":"x","h":4})",
         "invalid args `w` for command `open_card`: command open_card missing required key w"},
        {R"({"png":null,"w":4,"h":4})",
         "invalid args `png` for command `open_card`: invalid type: null, expected a string"},
        {R"({"png":["x"],"w":4,"h":4})",
         "invalid args `png` for command `open_card`: invalid type: sequence, expected a string"},
        {R"({"png":{"a":1},"w":4,"h":4})",
         "invalid args `png` for command `open_card`: invalid type: map, expected a string"},
        {R"({"png":"x","w":true,"h":4})",
         "invalid args `w` for command `open_card`: invalid type: boolean `true`, expected a number"},
    };
    for (auto& c : cases) {
        // The parse result is released unchecked, so each row has to be valid JSON even where its
        // arguments are wrong.
        auto checked = shell::check_args("open_card", open_card, json::parse(c.args).release_value());
        if (!c.error) {
            ASSERT_FALSE(checked.is_error()) << checked.error().text;
            EXPECT_EQ(checked.value().number("h"), 4.5);
        } else {
            ASSERT_TRUE(checked.is_error()) << c.args;
            EXPECT_EQ(checked.error().text, c.error);
        }
    }
    // A huge string is named by its start, not dumped whole.
    std::string huge = R"({"png":1,"w":")" + std::string(1 << 20, 'A') + R"(","h":1})";
    auto checked = shell::check_args("open_card", open_card, json::parse(huge).release_value());
    ASSERT_TRUE(checked.is_error());
    EXPECT_LT(checked.error().text.size(), 200u);
}

TEST(Permissions, OnlyTheTwoWindowsMayUseTheListedOperations)
{
    auto set = page_permissions();
    // Operation and label must both match. The refused rows first try window:show, open to select,
    // from labels that are not exactly a known one, then unlisted operations from the real labels,
    // so each refusal has one cause.
    struct Case {
        const char* operation;
        const char* label;
        bool allowed;
    } cases[] = {
        {"window:show", "select", true},
        {"window:focus", "select", true},
        {"window:close", "card", true},
        {"window:start-dragging", "card", true},
        {"window:toggle-maximize", "card", true},
        {"window:cursor-position", "select", true},
        {"app:version", "card", true},
        {"window:show", "selection", false},
        {"window:show", "Card", false},
        {"window:show", "", false},
        {"window:show", "*", false},
        {"window:hide", "select", false},
        {"window:set-position", "card", false},
        {"window:set-size", "card", false},
        {"window:set-title", "card", false},
        {"window:minimize", "card", false},
        {"window:maximize", "card", false},
        {"window:create", "select", false},
        {"webview:create", "select", false},
        {"hotkey:register", "select", false},
        {"hotkey:unregister", "card", false},
        {"hotkey:is-registered", "card", false},
        {"hotkey:unregister-all", "card", false},
    };
    for (auto& c : cases)
        EXPECT_EQ(set.allows(c.operation, c.label), c.allowed) << c.operation << " from " << c.label;
}

TEST(RunCallback, VetoesOnlyExitRequestsWithoutACode)
{
    struct Case {
        shell::RunEventKind kind;
        // What counts is whether there is a code, not its value: ExitRequested with 0 goes
        // through, while ExitRequested with nullopt is prevented.
        std::optional<int> code;
        bool prevented;
    } cases[] = {
        {shell::RunEventKind::ExitRequested, std::nullopt, true},
        {shell::RunEventKind::ExitRequested, 0, false},
        {shell::RunEventKind::ExitRequested, 3, false},
        {shell::RunEventKind::Ready, std::nullopt, false},
        {shell::RunEventKind::Exit, 0, false},
    };
    for (auto& c : cases) {
        // The callback leaves its veto in the event itself, so each row needs a new one.
        shell::RunEvent event(c.kind, c.code);
        shell::keep_running_without_windows(event);
        EXPECT_EQ(event.exit_prevented(), c.prevented);
    }
}

TEST(Version, ParsesSemanticVersions)
{
    auto v = shell::parse_version("0.1.0");
    ASSERT_FALSE(v.is_error());
    EXPECT_EQ(v.value().major, 0u);
    EXPECT_EQ(v.value().minor, 1u);
    EXPECT_EQ(v.value().patch, 0u);
    EXPECT_EQ(shell::parse_version("1.2.3-rc.1+build.5").value().pre_release, "rc.1");
    // Semantic versioning forbids leading zeros in numbers, which rules out 01.2.3 and also the
    // numeric pre-release 01; a hyphen with nothing after it is refused too.
    for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1.2.3-", "1.2.3-01", "v1.2.3"})
        EXPECT_TRUE(shell::parse_version(bad).is_error()) << bad;
}
