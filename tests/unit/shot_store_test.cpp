/*
 * Checks that a stored picture can be taken once, that a newer one replaces it, and that its text
 * is moved.
 */
#include "capture/core/shot_store.h"

#include <gtest/gtest.h>

using vm::ShotStore;

TEST(ShotStore, EachPictureGoesToExactlyOnePage)
{
    ShotStore store;
    EXPECT_EQ(store.take(), "") << "before any capture";

    store.store("data:image/png;base64,AAAA");
    EXPECT_EQ(store.take(), "data:image/png;base64,AAAA");
    EXPECT_EQ(store.take(), "") << "a second take, like a page that reloads";

    store.store("first");
    store.store("second");
    EXPECT_EQ(store.take(), "second") << "a later store replaces an unread picture";
    EXPECT_EQ(store.take(), "");
}

TEST(ShotStore, StoreAndTakeMoveTheTextWithoutCopying)
{
    ShotStore store;
    std::string picture(8 << 20, 'A');
    // Text this long lives on the heap and keeps its address when moved; a short string held
    // inside the object would not.
    const char* bytes = picture.data();
    store.store(std::move(picture));
    std::string taken = store.take();
    EXPECT_EQ(taken.data(), bytes);
    EXPECT_EQ(taken.size(), size_t(8 << 20));
}
