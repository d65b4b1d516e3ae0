// The card's toolbar on cards of every width the native side makes (360 to 920 page
// pixels): every button stays inside the window, so Cancel and Copy can be clicked.

#include "page_test.h"

using namespace vm::test;

TEST_F(PageTest, EveryToolbarButtonFitsTheCardAtEveryWidth)
{
    shot = make_picture(40, 30, [](uint32_t, uint32_t) { return 0x336699ffu; });
    for (int width : {360, 420, 485, 499, 500, 560, 920}) {
        open("card.html", width, 102);
        wait_for("k > 0");
        auto outside = js("return [...document.querySelectorAll('#bar button')]"
                          ".filter(b => b.getBoundingClientRect().right > innerWidth - 11"
                          " || b.getBoundingClientRect().left < 11).map(b => b.textContent);");
        EXPECT_EQ(outside, "[]") << "card " << width << " px wide";
    }
}
