// The clipboard held through data control, read back by another program (wl-paste) over
// the compositor, with no window and no input event of this process.

#include "platform/wayland/data_control.h"
#include "wayland_test_support.h"

using namespace vm;
using namespace vm::wayland;
using namespace vm::wayland::test;

namespace {

std::vector<uint8_t> bytes_of(size_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(i * 7 + seed + (i >> 12));
    return bytes;
}

std::string text_of(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// A bitmap made on request: these bytes, counting how often they were asked for.
DataControlClipboard::BitmapMaker made(std::vector<uint8_t> bmp, std::shared_ptr<int> asked = nullptr)
{
    return [bmp = std::move(bmp), asked](const std::vector<uint8_t>&) {
        if (asked)
            ++*asked;
        return bmp;
    };
}

class ClipboardTest : public WaylandTest {
  protected:
    void SetUp() override
    {
        WaylandTest::SetUp();
        auto clipboard = DataControlClipboard::open(wayland());
        ASSERT_FALSE(clipboard.is_error()) << clipboard.error().text;
        m_clipboard = clipboard.release_value();
    }

    DataControlClipboard& clipboard() { return *m_clipboard; }

    // What `wl-paste --list-types` lists, a type a line.
    static std::string types()
    {
        auto const run = run_process({"wl-paste", "--list-types"});
        EXPECT_EQ(run.status, 0) << run.err;
        return run.out;
    }

    static std::string paste(const char* type)
    {
        auto const run = run_process({"wl-paste", "--no-newline", "-t", type});
        EXPECT_EQ(run.status, 0) << "wl-paste -t " << type << ": " << run.err;
        return run.out;
    }

  private:
    std::unique_ptr<DataControlClipboard> m_clipboard;
};

} // namespace

TEST_F(ClipboardTest, PictureIsOfferedAsPngAndBmpAndPastesByteForByte)
{
    // Larger than a pipe holds at once, so that each reader is served in many writes.
    auto const png = bytes_of(3 * 1024 * 1024 + 17, 1);
    auto const bmp = bytes_of(5 * 1024 * 1024 + 3, 2);
    auto asked = std::make_shared<int>(0);
    ASSERT_FALSE(clipboard().set_image(png, made(bmp, asked)).is_error());

    EXPECT_EQ(types(), "image/png\nimage/bmp\n");
    EXPECT_EQ(*asked, 0) << "the bitmap is made only when a program asks for it";
    EXPECT_TRUE(paste("image/png") == text_of(png)) << "the PNG bytes differ";
    EXPECT_TRUE(paste("image/bmp") == text_of(bmp)) << "the BMP bytes differ";
    // Read again: the picture stays for as many readers as come.
    EXPECT_TRUE(paste("image/png") == text_of(png)) << "the PNG bytes differ on a second paste";
    EXPECT_TRUE(clipboard().holds_image());

    // Two readers of the bitmap at once, the second asking while the first is served.
    auto const both =
        run_process({"sh", "-c",
                     "wl-paste -t image/bmp >\"$XDG_RUNTIME_DIR/a\" & wl-paste -t image/bmp "
                     ">\"$XDG_RUNTIME_DIR/b\"; wait; "
                     "cmp \"$XDG_RUNTIME_DIR/a\" \"$XDG_RUNTIME_DIR/b\" && wc -c <\"$XDG_RUNTIME_DIR/a\""});
    EXPECT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.out, std::to_string(bmp.size()) + "\n");
}

TEST_F(ClipboardTest, NewPictureReplacesTheOldOne)
{
    ASSERT_FALSE(clipboard().set_image(bytes_of(1000, 3), made(bytes_of(2000, 4))).is_error());
    auto const png = bytes_of(1500, 5);
    ASSERT_FALSE(clipboard().set_image(png, made(bytes_of(2500, 6))).is_error());
    EXPECT_TRUE(paste("image/png") == text_of(png));
    EXPECT_TRUE(clipboard().holds_image());
}

TEST_F(ClipboardTest, AnotherProgramTakingTheClipboardEndsTheOffer)
{
    ASSERT_FALSE(clipboard().set_image(bytes_of(1000, 7), made(bytes_of(2000, 8))).is_error());
    ASSERT_EQ(types(), "image/png\nimage/bmp\n");

    // wl-copy stays to serve its text; the test ends it with the session.
    auto const copied = run_process({"sh", "-c", "wl-copy 'some text' </dev/null >/dev/null 2>&1 &"});
    ASSERT_EQ(copied.status, 0) << copied.err;
    EXPECT_TRUE(run_until([&] { return !clipboard().holds_image(); })) << "the offer was never cancelled";
    EXPECT_EQ(paste("text/plain"), "some text");
}

TEST_F(ClipboardTest, ReaderThatLeavesEarlyDoesNotHurtTheOwner)
{
    auto const png = bytes_of(4 * 1024 * 1024, 9);
    ASSERT_FALSE(clipboard().set_image(png, made(bytes_of(10, 10))).is_error());
    // The reader takes one byte and goes: the rest of the writes meet a closed pipe, which
    // would end this process with SIGPIPE if it were not held back.
    auto const run = run_process({"sh", "-c", "wl-paste -t image/png | head -c 1 | wc -c"});
    EXPECT_EQ(run.out, "1\n") << run.err;
    EXPECT_TRUE(paste("image/png") == text_of(png));
}
