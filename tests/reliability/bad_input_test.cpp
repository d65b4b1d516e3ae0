// The program's commands called from a page with bad arguments, through the real bridge
// into the real command table and the real AppState: missing, mistyped, huge, deeply nested
// and out-of-range values. Each call is refused with a clear text or does what the command
// is meant to do; a refused call leaves the shot store, the clipboard and the Pictures
// folder as they were, and the program answers the next call.

#include "program.h"

#include <cmath>
#include <cstdlib>

namespace {

using namespace vm;
using namespace vm::test;
using BadInput = ProgramTest;

// Script that builds a 100 MB string in the page.
const std::string huge = "'A'.repeat(100 << 20)";
// The raw channel under the bridge, for messages the bridge itself would never send.
const std::string raw = "window.webkit.messageHandlers.shell.postMessage";

struct Refusal {
    const char* what;
    std::string expression;
    std::string text_start;
};

std::string invalid(const char* key, const char* command)
{
    return std::string("invalid args `") + key + "` for command `" + command + "`: ";
}

TEST_F(BadInput, OpenCardRefusesBadArgumentsAndTheSelectionStaysOpen)
{
    // Which key is missing or of the wrong kind, and what each kind of value is called, is
    // the argument check's own table (shell_core_test.cpp). Here: what reaches it only from
    // a page, through the bridge and the JSON reader.
    const Refusal cases[] = {
        {"no arguments", "shell.invoke('open_card')",
         invalid("png", "open_card") + "command open_card missing required key png"},
        {"w a string", "shell.invoke('open_card', {png: 'x', w: '12', h: 10})",
         invalid("w", "open_card") + "invalid type: string \"12\", expected a number"},
        // JSON has no NaN or infinities: the page's JSON text carries null.
        {"w NaN", "shell.invoke('open_card', {png: 'x', w: NaN, h: 10})",
         invalid("w", "open_card") + "invalid type: null, expected a number"},
        {"w Infinity", "shell.invoke('open_card', {png: 'x', w: Infinity, h: 10})",
         invalid("w", "open_card") + "invalid type: null, expected a number"},
        {"h -Infinity", "shell.invoke('open_card', {png: 'x', w: 10, h: -Infinity})",
         invalid("h", "open_card") + "invalid type: null, expected a number"},
        {"huge png of the wrong kind", "shell.invoke('open_card', {png: [" + huge + "], w: 10, h: 10})",
         invalid("png", "open_card")},
        {"huge key beside missing ones", "shell.invoke('open_card', {[" + huge + "]: 1})",
         invalid("png", "open_card")},
        {"nested within the limit",
         "shell.invoke('open_card', {png: JSON.parse('['.repeat(50) + ']'.repeat(50)), "
         "w: 10, h: 10})",
         invalid("png", "open_card")},
        {"nested beyond the limit",
         "shell.invoke('open_card', {png: JSON.parse('['.repeat(1000) + ']'.repeat(1000)), "
         "w: 10, h: 10})",
         "malformed call: "},
        // A million levels, straight to the native reader: a recursive reader without a
        // limit would overflow its stack.
        {"a million levels",
         raw + "('{\"cmd\":\"open_card\",\"args\":{\"png\":' + '['.repeat(1e6) + "
               "']'.repeat(1e6) + ',\"w\":1,\"h\":1}}')",
         "malformed call: "},
        {"NaN in the text", raw + "('{\"cmd\":\"open_card\",\"args\":{\"png\":\"x\",\"w\":NaN,\"h\":1}}')",
         "malformed call: "},
        {"Infinity in the text",
         raw + "('{\"cmd\":\"open_card\",\"args\":{\"png\":\"x\",\"w\":Infinity,\"h\":1}}')",
         "malformed call: "},
        {"a message that is no text", raw + "(12)", "malformed call"},
        {"an empty message", raw + "('')", "malformed call: "},
        {"text after the call", raw + "('{\"cmd\":\"open_card\",\"args\":{}} x')", "malformed call: "},
        {"a huge message that is no JSON", raw + "(" + huge + ")", "malformed call: "},
        {"a command name that is no text", raw + "('{\"cmd\":5,\"args\":{}}')",
         "malformed call: neither a command nor an operation"},
        {"a huge command name", "shell.invoke(" + huge + ")", "command AAAA"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        open(select_label);
        auto outcome = call(select_label, c.expression);
        EXPECT_FALSE(outcome.resolved) << shortened(outcome.text);
        EXPECT_TRUE(outcome.text.starts_with(c.text_start)) << shortened(outcome.text);
        pump_for(20ms);
        EXPECT_TRUE(app().has_window(select_label)) << "the selection window stays open";
        EXPECT_FALSE(app().has_window(card_label)) << "no card opens";
        EXPECT_EQ(state().shot.take(), seed) << "the shot store keeps its picture";
        state().shot.store(seed);
    }
    expect_answering();
}

// Numbers out of the page's usual range still give a card of a sane size: the width held
// between 360 and 920, the height capped at 772 and at least one pixel.
TEST_F(BadInput, OpenCardHoldsOutOfRangeSizesWithinTheCardsBounds)
{
    struct Case {
        const char* w;
        const char* h;
        int width, height;
    } cases[] = {
        {"0", "0", 360, 72},          {"-5", "-30", 360, 42},
        {"-1e308", "-1e308", 360, 1}, {"5e-324", "5e-324", 360, 72},
        {"1e308", "1e308", 920, 772}, {"Number.MAX_VALUE", "Number.MAX_VALUE", 920, 772},
        {"-0", "-0", 360, 72},
    };
    // Called from a window of its own: open_card closes the selection window, and with it
    // the page that would wait for the answer.
    open("intruder");
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.w) + " x " + c.h);
        auto outcome = call("intruder", std::string("shell.invoke('open_card', {png: 'not a picture', w: ") +
                                            c.w + ", h: " + c.h + "})");
        EXPECT_TRUE(outcome.resolved) << outcome.text;
        EXPECT_EQ(outcome.text, "null");
        auto* card = app().window(card_label);
        ASSERT_NE(card, nullptr);
        int width = 0, height = 0;
        gtk_widget_get_size_request(GTK_WIDGET(card->web_view()), &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        (void)app().close_window(card_label);
        pump_for(20ms);
    }
    EXPECT_TRUE(pictures_untouched());
    expect_answering();
}

// A crop of 100 MB that is no picture is stored as it is and reaches the card's page, which
// cannot show it; nothing fails on the native side.
TEST_F(BadInput, OpenCardTakesAHugeCropThatIsNoPicture)
{
    open("intruder");
    auto outcome = call("intruder", "shell.invoke('open_card', {png: " + huge + ", w: 400, h: 300})");
    EXPECT_TRUE(outcome.resolved) << shortened(outcome.text);
    ASSERT_TRUE(wait_until([&] { return app().has_window(card_label); }));
    // The card's page takes the crop from the store.
    EXPECT_TRUE(wait_until(
        [&] {
            auto held = state().shot.take();
            bool taken = held.empty();
            if (!taken)
                state().shot.store(std::move(held));
            return taken;
        },
        60s))
        << "the card page takes the crop";
    (void)app().close_window(card_label);
    expect_answering();
}

TEST_F(BadInput, CopyPngRefusesWhatIsNoPictureAndTouchesNeitherClipboardNorDisk)
{
    // A PNG signature and header that announce 65535 x 65535 pixels, with a correct checksum.
    const std::string giant_png = R"JS((() => {
        const table = Array.from({length: 256}, (_, n) => {
            for (let k = 0; k < 8; k++) n = n & 1 ? 0xedb88320 ^ (n >>> 1) : n >>> 1;
            return n >>> 0;
        });
        const crc = bytes => bytes.reduce((c, b) => table[(c ^ b) & 255] ^ (c >>> 8), 0xffffffff) ^ 0xffffffff;
        const chunk = [73, 72, 68, 82, 0, 0, 255, 255, 0, 0, 255, 255, 8, 6, 0, 0, 0];
        const sum = crc(chunk) >>> 0;
        const bytes = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, ...chunk,
                       sum >>> 24, (sum >>> 16) & 255, (sum >>> 8) & 255, sum & 255];
        return 'data:image/png;base64,' + btoa(String.fromCharCode(...bytes));
    })())JS";
    const Refusal cases[] = {
        {"no arguments", "shell.invoke('copy_png')", invalid("png", "copy_png") + "command copy_png missing"},
        {"png a number", "shell.invoke('copy_png', {png: 0})", invalid("png", "copy_png") + "invalid type: "},
        {"png NaN", "shell.invoke('copy_png', {png: NaN})",
         invalid("png", "copy_png") + "invalid type: null"},
        {"png -Infinity", "shell.invoke('copy_png', {png: -Infinity})", invalid("png", "copy_png")},
        {"png an array", "shell.invoke('copy_png', {png: ['data:,']})", invalid("png", "copy_png")},
        {"png deeply nested",
         "shell.invoke('copy_png', {png: JSON.parse('{\"a\":'.repeat(200) + '1' + "
         "'}'.repeat(200))})",
         "malformed call: "},
        {"arguments a number", "shell.invoke('copy_png', -1)", invalid("png", "copy_png")},
        {"empty text", "shell.invoke('copy_png', {png: ''})", "The image format could not be determined"},
        {"nothing after the comma", "shell.invoke('copy_png', {png: 'data:image/png;base64,'})",
         "The image format could not be determined"},
        {"a second comma", "shell.invoke('copy_png', {png: 'data:,QUJD,REVG'})", "Invalid symbol "},
        {"not Base64", "shell.invoke('copy_png', {png: 'data:,<svg onload=alert(1)>'})", "Invalid symbol "},
        {"a length no encoding gives", "shell.invoke('copy_png', {png: 'data:,QUJDR'})",
         "Invalid input length: "},
        {"bad padding", "shell.invoke('copy_png', {png: 'data:,QQ=A'})", "Invalid"},
        {"text that is no picture", "shell.invoke('copy_png', {png: 'data:,' + btoa('hello, world')})",
         "The image format could not be determined"},
        {"a GIF", "shell.invoke('copy_png', {png: 'data:,' + btoa('GIF89a' + '\\0'.repeat(20))})",
         "The image format "},
        {"a PNG cut short", "shell.invoke('copy_png', {png: 'data:,' + btoa('\\x89PNG\\r\\n\\x1a\\n')})", ""},
        {"a PNG of 65535 x 65535", "shell.invoke('copy_png', {png: " + giant_png + "})", ""},
        {"100 MB of zero bytes", "shell.invoke('copy_png', {png: 'data:,' + " + huge + "})",
         "The image format could not be determined"},
        {"100 MB and one symbol", "shell.invoke('copy_png', {png: 'data:,A' + " + huge + "})",
         "Invalid input length: "},
    };
    open(card_label);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto outcome = call(card_label, c.expression);
        EXPECT_FALSE(outcome.resolved) << shortened(outcome.text);
        EXPECT_TRUE(outcome.text.starts_with(c.text_start)) << shortened(outcome.text);
        EXPECT_FALSE(outcome.text.empty());
        EXPECT_TRUE(app().has_window(card_label)) << "the card stays open";
        EXPECT_TRUE(pictures_untouched()) << "nothing on the disk";
        EXPECT_TRUE(clipboard_untouched()) << "the clipboard untouched";
        EXPECT_EQ(state().shot.take(), seed) << "copy_png leaves the shot store alone";
        state().shot.store(seed);
    }

    // The next good copy works: one picture in the folder, its path in the answer.
    auto copied = call(card_label, R"JS((() => {
        const c = document.createElement('canvas');
        c.width = 3;
        c.height = 2;
        c.getContext('2d').fillRect(0, 0, 1, 1);
        return shell.invoke('copy_png', {png: c.toDataURL('image/png')});
    })())JS");
    ASSERT_TRUE(copied.resolved) << copied.text;
    std::vector<fs::path> saved(fs::directory_iterator(pictures() / "Vellumark"), fs::directory_iterator());
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(copied.text, "\"" + saved[0].string() + "\"");
    fs::remove_all(pictures());
    expect_answering();
}

// take_shot takes no arguments: whatever a page sends along is ignored, and the call hands
// over the picture as always.
TEST_F(BadInput, TakeShotIgnoresWhatIsSentAlong)
{
    const char* extras[] = {
        "5", "null", "'x'", "{png: NaN, w: -1}", "[[[[[]]]]]", "{x: 'A'.repeat(100 << 20)}"};
    open("intruder");
    for (auto* extra : extras) {
        SCOPED_TRACE(extra);
        state().shot.store(seed);
        auto outcome = call("intruder", std::string("shell.invoke('take_shot', ") + extra + ")");
        EXPECT_TRUE(outcome.resolved) << shortened(outcome.text);
        EXPECT_EQ(outcome.text, std::string("\"") + seed + "\"");
        EXPECT_EQ(state().shot.take(), "");
    }
    expect_answering();
}

} // namespace
