// Enter pressed many times on a card, and the same picture copied again: one copy call per
// Enter at most, and one saved picture for one content.

#include "capture/copy_png.h"
#include "program.h"

namespace {

using namespace vm;
using namespace vm::test;
using Bursts = ProgramTest;

std::vector<fs::path> saved_pictures(const fs::path& pictures)
{
    if (!fs::exists(pictures / "Vellumark"))
        return {};
    return {fs::directory_iterator(pictures / "Vellumark"), fs::directory_iterator()};
}

TEST_F(Bursts, TenEntersOnACardCopyAtMostTenTimesAndSaveOnePicture)
{
    // A card on a real crop, opened as the selection page opens it.
    open("intruder");
    auto opened = call("intruder", R"JS((() => {
        const c = document.createElement('canvas');
        c.width = 40;
        c.height = 30;
        const g = c.getContext('2d');
        g.fillStyle = '#336699';
        g.fillRect(0, 0, 40, 30);
        return shell.invoke('open_card', {png: c.toDataURL('image/png'), w: 40, h: 30});
    })())JS");
    ASSERT_TRUE(opened.resolved) << opened.text;
    ASSERT_TRUE(wait_until([&] {
        return app().has_window(card_label) &&
               js(card_label, "return typeof c !== 'undefined' && c.width === 40;") == "true";
    })) << "the card shows its crop";

    js(card_label, "for (let i = 0; i < 10; i++) dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter'}));"
                   "return 1;");
    ASSERT_TRUE(wait_until([&] { return !app().has_window(card_label); }, 10s))
        << "the card closes after Copied";
    // A page's calls are handled in the order it made them, each to its end, and the card
    // asked to close after its copies: every copy it asked for has run.
    EXPECT_GE(s_calls["copy_png"], 1);
    EXPECT_LE(s_calls["copy_png"], 10);
    EXPECT_EQ(saved_pictures(pictures()).size(), 1u);
    fs::remove_all(pictures());
    expect_answering();
}

// The program remembers the file it saved last, so that the same picture copied again,
// in this second or a later one, finds its file (later seconds are copy_flow_test's, on a
// clock of its own).
TEST_F(Bursts, TheSamePictureCopiedTwiceIsSavedOnce)
{
    const std::string picture =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4"
        "2mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";
    auto never = [](std::function<void()>) {};
    auto first = copy_png_in(state(), never, picture);
    ASSERT_FALSE(first.is_error()) << first.error().text;
    EXPECT_EQ(state().last_saved, first.value());
    auto second = copy_png_in(state(), never, picture);
    ASSERT_FALSE(second.is_error()) << second.error().text;
    EXPECT_EQ(second.value(), first.value());
    EXPECT_EQ(saved_pictures(pictures()).size(), 1u);

    // Removed meanwhile, it is saved again.
    fs::remove(first.value());
    auto third = copy_png_in(state(), never, picture);
    ASSERT_FALSE(third.is_error()) << third.error().text;
    EXPECT_EQ(saved_pictures(pictures()).size(), 1u);
    EXPECT_TRUE(fs::exists(third.value()));
    fs::remove_all(pictures());
}

} // namespace
