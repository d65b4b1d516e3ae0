// The runner itself: a product page loads with the bridge and answers script.

#include "page_test.h"

using namespace vm::test;

TEST_F(PageTest, SelectionPageFetchesItsPictureOnce)
{
    shot = make_picture(8, 6, [](uint32_t x, uint32_t) { return x < 4 ? 0xff0000ffu : 0x0000ffffu; });
    open("select.html", 400, 300);
    wait_for(
        "document.getElementById('shot').complete && document.getElementById('shot').naturalWidth === 8");
    EXPECT_EQ(calls_of("take_shot").size(), 1u);
}
