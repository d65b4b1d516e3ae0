// The command `copy_png` over a fake clipboard and a real test folder: what each input
// answers, and what each failure leaves on the clipboard and on the disk.

#include "capture/core/copy_flow.h"
#include "codec/base64.h"
#include "codec/bitmap.h"
#include "codec/png_encode.h"
#include "save_test_support.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace vm;
using namespace vm::test;
using namespace std::chrono;

namespace {

// Fixed, so that the seconds in the saved file's name are known beforehand.
const auto copy_time = system_clock::time_point(seconds(1700000000));

struct Fixture {
    codec::RgbaImage image;
    std::vector<uint8_t> png;
    std::string base64;
};

// A small picture with noise and every kind of alpha, so that a lost channel or a swapped
// pair of colours shows.
const Fixture& fixture()
{
    // Built on the first call and then shared, so the table of cases and the test bodies work on
    // the same bytes.
    static const Fixture made = [] {
        Fixture f;
        f.image = {37, 23, {}};
        // The fixed seed gives the same picture in every run. The braces below evaluate their
        // values from left to right, so the order in which the channels draw numbers is fixed too.
        std::mt19937 random(7);
        for (size_t i = 0; i < size_t(37) * 23; ++i) {
            // Of every five pixels one is fully transparent, one half transparent and three
            // opaque. Pixel 0 has alpha 0 and still has a random colour, which must survive.
            uint8_t alpha = i % 5 == 0 ? 0 : i % 5 == 1 ? 128 : 255;
            for (uint8_t channel : {uint8_t(random()), uint8_t(random()), uint8_t(random()), alpha})
                f.image.pixels.push_back(channel);
        }
        f.png = codec::png_encode_rgba(f.image.pixels.data(), f.image.width, f.image.height).release_value();
        f.base64 = codec::base64_encode(f.png);
        return f;
    }();
    return made;
}

// The checksum that PNG puts after each chunk, worked out bit by bit. The term 0 - (crc & 1) is
// all ones when the lowest bit is set and zero otherwise, so the polynomial is mixed in only for a
// set bit.
uint32_t crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

// Appends one PNG chunk. The length counts the data alone, while the checksum covers the type and
// the data, which is why those two are first joined in one buffer. An empty IEND therefore takes
// 12 bytes.
void put_chunk(std::vector<uint8_t>& png, const char* type, std::vector<uint8_t> data)
{
    // PNG numbers have their highest byte first: 20000 is written as 0, 0, 0x4E, 0x20.
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            png.push_back(uint8_t(v >> shift));
    };
    put32(uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    png.insert(png.end(), body.begin(), body.end());
    put32(crc32(body.data(), body.size()));
}

// A valid PNG header announcing 20000 x 20000 RGBA pixels (1.6 GB), and no pixels.
std::vector<uint8_t> huge_header_png()
{
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Both chunks carry correct checksums, so a refusal cannot be blamed on a damaged header and
    // has to come from the announced size.
    put_chunk(png, "IHDR", {0, 0, 0x4E, 0x20, 0, 0, 0x4E, 0x20, 8, 6, 0, 0, 0});
    put_chunk(png, "IEND", {});
    return png;
}

std::string data_url(const std::vector<uint8_t>& bytes)
{
    return "data:image/png;base64," + codec::base64_encode(bytes);
}

// Answers from the results set by the test and keeps what it was given. The steps that go through
// record() also note their name and check that the caller holds the lock at that moment.
struct FakeCopy final : CopyServices {
    std::mutex lock;
    Result<void> open_result = {};
    Result<void> set_result = {};
    std::optional<std::string> pictures;
    system_clock::time_point clock = copy_time;

    std::optional<ClipboardImage> clipboard; // what the clipboard holds
    std::string saved_last;
    std::vector<std::string> calls;
    // Goes to false at the first call made without the lock and stays there. With no recorded call
    // it remains true, so it proves something only together with the list of calls.
    bool lock_always_held = true;

    std::mutex& clipboard_lock() override { return lock; }
    Result<void> open_clipboard() override
    {
        record("open");
        return open_result;
    }
    Result<void> set_clipboard(ClipboardImage&& image) override
    {
        record("set");
        // A refusal leaves the clipboard field empty, although the attempt is in the list of
        // calls.
        if (set_result.is_error())
            return set_result;
        clipboard = std::move(image);
        return {};
    }
    std::optional<std::string> pictures_folder() override
    {
        record("pictures");
        return pictures;
    }
    system_clock::time_point now() override
    {
        record("now");
        return clock;
    }
    // Points into the fake, so what one copy writes here is still there for the next copy through
    // the same fake.
    std::string* last_saved() override { return &saved_last; }

    // Whether another thread could take the lock now.
    bool lock_is_free()
    {
        // The try has to come from another thread, because a thread that already owns a std::mutex
        // must not call try_lock on it. The wait in get() keeps the answer tied to this moment,
        // and a lock that was won is given back at once.
        return std::async(std::launch::async,
                          [this] {
                              if (!lock.try_lock())
                                  return false;
                              lock.unlock();
                              return true;
                          })
            .get();
    }

  private:
    void record(const char* call)
    {
        calls.push_back(call);
        if (lock_is_free())
            lock_always_held = false;
    }
};

enum class Setup {
    Pictures,           // a Pictures folder that exists
    PicturesMissing,    // its path does not exist yet
    NoPictures,         // the system names no Pictures folder
    PicturesUnderAFile, // a parent of its path is a regular file
    PicturesReadOnly,
    VellumarkReadOnly, // "Vellumark" exists and cannot be written
    DiskFills,         // writing stops with EFBIG partway through the picture
    ClockBefore1970,
    ClipboardWontOpen,
    ClipboardRefuses,
};

// What a copy leaves behind.
enum class Left {
    Nothing,       // clipboard untouched, no file
    ClipboardOnly, // the picture on the clipboard, no file, whole or partial
    Everything,    // the picture on the clipboard and saved
};

struct Case {
    const char* name;
    std::string input;
    std::string text; // the exact error text; a final '*' asks only for the beginning; empty: success
    Left left;
    Setup setup = Setup::Pictures;
};

// GoogleTest finds this by its name and prints the case's name instead of the bytes of the struct.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::vector<Case> cases()
{
    const auto& f = fixture();
    // Half the file still begins like a PNG, so the format is recognised and the failure comes
    // from the decoder.
    auto truncated = std::vector<uint8_t>(f.png.begin(), f.png.begin() + f.png.size() / 2);
    const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F',
                                       0,    1,    1,    0,    0, 1,    0,   1,   0,   0};
    // The fake is given this same text below, so these rows check that a clipboard error reaches
    // the caller unchanged.
    const std::string clipboard_error = "Unknown error while interacting with the clipboard: refused";
    // Offsets in the base64 errors count from just after the first comma: in iVBO,Rw0K the second
    // comma is symbol 44 at offset 4. Nine characters can never be a base64 length, while six only
    // lack their padding. In Zh== the letter h stands for 33, binary 100001, whose low four bits
    // would be lost and so have to be zero.
    return {
        // Accepted.
        {"PngDataUrl", data_url(f.png), "", Left::Everything},
        {"JpegPrefixAroundPngBytes", "data:image/jpeg;base64," + f.base64, "", Left::Everything},
        {"TextWithoutAComma", f.base64, "", Left::Everything},
        {"MissingPicturesFolderIsCreated", data_url(f.png), "", Left::Everything, Setup::PicturesMissing},
        // Refused before the clipboard.
        {"SecondComma", "data:image/png;base64,iVBO,Rw0K", "Invalid symbol 44, offset 4.", Left::Nothing},
        {"InvalidLength", "data:,iVBORw0KG", "Invalid input length: 9", Left::Nothing},
        {"InvalidPadding", "data:,iVBORw", "Invalid padding", Left::Nothing},
        {"InvalidLastSymbol", "data:,Zh==", "Invalid last symbol 104, offset 1.", Left::Nothing},
        {"NothingAfterTheComma", "data:image/png;base64,", "The image format could not be determined",
         Left::Nothing},
        {"UnknownBytes", data_url(bytes_of("hello, world")), "The image format could not be determined",
         Left::Nothing},
        {"JpegBytes", data_url(jpeg), "The image format JPEG*", Left::Nothing},
        // The PNG decoder's own texts.
        {"TruncatedPng", data_url(truncated), "end of stream", Left::Nothing},
        {"HugeHeader", data_url(huge_header_png()),
         "image too large: 20000 x 20000 pixels need more than 512 MiB to decode", Left::Nothing},
        // Refused by the clipboard.
        {"ClipboardWontOpen", data_url(f.png), clipboard_error, Left::Nothing, Setup::ClipboardWontOpen},
        {"ClipboardRefuses", data_url(f.png), clipboard_error, Left::Nothing, Setup::ClipboardRefuses},
        // Refused after the clipboard: the picture stays there, and no file is left.
        {"NoPicturesFolder", data_url(f.png), "unknown path", Left::ClipboardOnly, Setup::NoPictures},
        {"PicturesUnderAFile", data_url(f.png), "Not a directory (os error 20)", Left::ClipboardOnly,
         Setup::PicturesUnderAFile},
        {"ReadOnlyPicturesFolder", data_url(f.png), "Permission denied (os error 13)", Left::ClipboardOnly,
         Setup::PicturesReadOnly},
        {"ReadOnlyVellumarkFolder", data_url(f.png), "Permission denied (os error 13)", Left::ClipboardOnly,
         Setup::VellumarkReadOnly},
        {"DiskFillsDuringTheWrite", data_url(f.png), "File too large (os error 27)", Left::ClipboardOnly,
         Setup::DiskFills},
        {"ClockBefore1970", data_url(f.png), "second time provided was later than self", Left::ClipboardOnly,
         Setup::ClockBefore1970},
    };
}

// Resident and virtual memory stay within this much of where they started while the huge
// header is refused; the pixels it announces would need 1.6 GB.
constexpr rlim_t huge_header_headroom = 256u << 20;

// The first number in statm is the size of the whole address space in pages, the same quantity
// that RLIMIT_AS bounds. It is multiplied by the page size to get bytes.
rlim_t address_space_in_use()
{
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * rlim_t(::sysconf(_SC_PAGESIZE));
}

class CopyPng : public ::testing::TestWithParam<Case> {};

} // namespace

// Runs one row of the table: prepares the folder and the fake, makes the copy under the limits the
// row needs, then checks the answer, the lock, the clipboard and the disk in turn.
TEST_P(CopyPng, AnswersAndLeavesBehind)
{
    const Case& c = GetParam();
    const auto& f = fixture();
    TempFolder home;
    const std::string pictures = home / "Pictures";
    const std::string saved_folder = pictures + "/Vellumark";
    const std::string saved = saved_folder + "/Vellumark-1700000000.png";

    FakeCopy fake;
    fake.pictures = pictures;
    // PicturesUnderAFile needs a regular file at this very path, so the folder must not be made
    // first.
    if (c.setup != Setup::PicturesMissing && c.setup != Setup::PicturesUnderAFile) {
        ASSERT_EQ(::mkdir(pictures.c_str(), 0755), 0);
    }
    switch (c.setup) {
    case Setup::NoPictures:
        fake.pictures.reset();
        break;
    case Setup::PicturesUnderAFile:
        write_file(home / "Pictures", bytes_of("not a folder"));
        // The path now goes through a regular file, so creating the folder fails with "Not a
        // directory".
        fake.pictures = pictures + "/Mine";
        break;
    case Setup::PicturesReadOnly:
        // Without write permission here the Vellumark folder cannot be created; in the next setup
        // it exists but takes no new file.
        ASSERT_EQ(::chmod(pictures.c_str(), 0555), 0);
        break;
    case Setup::VellumarkReadOnly:
        ASSERT_EQ(::mkdir(saved_folder.c_str(), 0555), 0);
        break;
    case Setup::ClockBefore1970:
        // One millisecond before 1970 is enough to be refused.
        fake.clock = system_clock::time_point(-milliseconds(1));
        break;
    case Setup::ClipboardWontOpen:
        fake.open_result = Error::from("Unknown error while interacting with the clipboard: refused");
        break;
    case Setup::ClipboardRefuses:
        fake.set_result = Error::from("Unknown error while interacting with the clipboard: refused");
        break;
    default:
        break;
    }

    // Declared outside the block so that the file size limit and the changed user are gone before
    // the checks below look at the answer and read the folder.
    Result<std::string> answer = std::string();
    {
        std::optional<FileSizeLimit> disk;
        // A third of the picture's size lets the write begin and stops it before the end, which
        // would leave a partial file if nobody removed it.
        if (c.setup == Setup::DiskFills)
            disk.emplace(f.png.size() / 3);
        std::optional<Unprivileged> user;
        // Root may write to folders whatever their mode says, so the read-only setups would
        // succeed without this step. Where the privileges cannot be dropped, the case is skipped.
        if (c.setup == Setup::PicturesReadOnly || c.setup == Setup::VellumarkReadOnly) {
            user.emplace();
            if (!user->active())
                GTEST_SKIP() << "cannot drop root privileges here";
        }
        rlimit old_space{};
        // Has to match the row's name in cases(), or that row runs without its memory limit.
        bool bounded = std::string_view(c.name) == "HugeHeader";
#if !defined(__SANITIZE_ADDRESS__)
        // AddressSanitizer reserves a vast address space for itself, so such a limit cannot be
        // used with it.
        if (bounded) {
            ::getrlimit(RLIMIT_AS, &old_space);
            // Only the soft limit is lowered. The hard one stays, so the old value can be put back
            // without special rights.
            rlimit space = old_space;
            // The room is counted from what is in use now. Reserving the announced 1,600,000,000
            // bytes would go past these 256 MiB and fail.
            space.rlim_cur = address_space_in_use() + huge_header_headroom;
            ::setrlimit(RLIMIT_AS, &space);
        }
#endif
        answer = copy_png_with(fake, c.input);
#if !defined(__SANITIZE_ADDRESS__)
        // Put back before any check, so that GoogleTest and the later tests are not bound by it.
        if (bounded)
            ::setrlimit(RLIMIT_AS, &old_space);
#endif
    }

    if (c.text.empty()) {
        ASSERT_FALSE(answer.is_error()) << answer.error().text;
        EXPECT_EQ(answer.value(), saved);
    } else {
        ASSERT_TRUE(answer.is_error());
        // The star itself is not compared: "The image format JPEG*" asks for the first 21
        // characters only.
        if (c.text.back() == '*')
            EXPECT_EQ(answer.error().text.substr(0, c.text.size() - 1), c.text.substr(0, c.text.size() - 1));
        else
            EXPECT_EQ(answer.error().text, c.text);
    }

    // The lock is taken only after decoding, held through every later step, and released.
    EXPECT_TRUE(fake.lock_always_held);
    // Runs for the failing rows too, so each early return must have released the lock.
    EXPECT_TRUE(fake.lock_is_free());
    // A bad input must be refused before the first recorded step. The two clipboard setups are
    // left out because they fail in such a step and so have calls in the list.
    if (c.left == Left::Nothing && c.setup != Setup::ClipboardWontOpen &&
        c.setup != Setup::ClipboardRefuses) {
        EXPECT_TRUE(fake.calls.empty());
    }

    if (c.left == Left::Nothing) {
        EXPECT_FALSE(fake.clipboard);
    } else {
        ASSERT_TRUE(fake.clipboard);
        // Compared by pixels, so the PNG on the clipboard may be packed differently from the one
        // that came in.
        auto pasted = codec::png_decode_rgba(fake.clipboard->png);
        ASSERT_FALSE(pasted.is_error()) << pasted.error().text;
        EXPECT_EQ(pasted.value().width, f.image.width);
        EXPECT_EQ(pasted.value().height, f.image.height);
        EXPECT_EQ(pasted.value().pixels, f.image.pixels);
        // The bitmap form is made by a call that takes the PNG. It must equal the conversion of
        // the original picture, transparent pixels' colours included.
        EXPECT_EQ(fake.clipboard->bmp(fake.clipboard->png), codec::bmp_file_from_rgba(f.image).value());
    }

    if (c.left == Left::Everything) {
        // Comparing the whole listing also catches a temporary file left beside the picture. The
        // saved bytes must be those of the input, not a new encoding of it.
        EXPECT_EQ(entries(saved_folder), std::set<std::string>{"Vellumark-1700000000.png"});
        EXPECT_EQ(read_file(saved), f.png);
    } else {
        EXPECT_EQ(entries(saved_folder), std::set<std::string>{});
    }
}

// GoogleTest accepts only letters, digits and underscores in these names, and each must be unique,
// which binds every name in cases().
INSTANTIATE_TEST_SUITE_P(Inputs, CopyPng, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// All steps share one fake and one folder, so each depends on what the earlier ones saved and
// their order matters.
TEST(CopyPng, TwoCopiesInOneSecondKeepBothPicturesAndSaveARepeatOnce)
{
    const auto& f = fixture();
    TempFolder home;
    FakeCopy fake;
    fake.pictures = home.path();

    auto other_image = f.image;
    // Only the red byte of the first pixel changes, and that pixel is fully transparent. The two
    // pictures look alike but must still count as different.
    other_image.pixels[0] ^= 0xFF;
    auto other_png = codec::png_encode_rgba(other_image.pixels.data(), other_image.width, other_image.height);
    ASSERT_FALSE(other_png.is_error());

    const std::string folder = home / "Vellumark";
    struct Step {
        std::string input;
        seconds later; // after the first copy
        std::string path;
    } steps[] = {
        {data_url(f.png), 0s, folder + "/Vellumark-1700000000.png"},
        {data_url(f.png), 0s, folder + "/Vellumark-1700000000.png"},
        {data_url(other_png.value()), 0s, folder + "/Vellumark-1700000000-2.png"},
        // The last picture saved, again a second later: still its file.
        {data_url(other_png.value()), 1s, folder + "/Vellumark-1700000000-2.png"},
        // An earlier one is not the last saved any more.
        {data_url(f.png), 1s, folder + "/Vellumark-1700000001.png"},
    };
    for (const auto& step : steps) {
        fake.clock = copy_time + step.later;
        auto answer = copy_png_with(fake, step.input);
        ASSERT_FALSE(answer.is_error()) << answer.error().text;
        EXPECT_EQ(answer.value(), step.path);
    }
    EXPECT_EQ(read_file(folder + "/Vellumark-1700000000.png"), f.png);
    EXPECT_EQ(read_file(folder + "/Vellumark-1700000000-2.png"), other_png.value());
    EXPECT_EQ(read_file(folder + "/Vellumark-1700000001.png"), f.png);
    // Five copies leave three files, because the second and the fourth repeat the picture saved
    // just before them.
    EXPECT_EQ(entries(folder).size(), 3u);
    // The clipboard holds the latest picture.
    EXPECT_EQ(codec::png_decode_rgba(fake.clipboard->png).value().pixels, f.image.pixels);
}

TEST(CopyPng, SecondsAreWholeAndCountFrom1970)
{
    EXPECT_EQ(seconds_since_1970(system_clock::time_point(milliseconds(1700000000999))).value(), 1700000000u);
    EXPECT_EQ(seconds_since_1970(system_clock::time_point()).value(), 0u);
    // Converting to whole seconds cuts toward zero and would turn -1 ns into 0, so a time before
    // 1970 has to be noticed before the fraction is dropped.
    EXPECT_EQ(seconds_since_1970(system_clock::time_point(-nanoseconds(1))).error().text,
              "second time provided was later than self");
}

TEST(CopyPng, ClipboardFormsThatCannotBeEncodedGiveTheConversionText)
{
    // A default picture has no pixels to encode. The message is compared whole, so its wording has
    // to stay exactly as it is.
    auto forms = clipboard_image(codec::RgbaImage{});
    ASSERT_TRUE(forms.is_error());
    EXPECT_EQ(forms.error().text,
              "The image or the text that was about the be transferred to/from the clipboard "
              "could not be converted to the appropriate format.");
}
