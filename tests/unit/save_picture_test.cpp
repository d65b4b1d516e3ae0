// Saving pictures: every picture of one second keeps its own file, a repeat is saved once,
// and a failed save leaves no file behind, whichever way the file system lets it be named.

#include "capture/core/save_picture.h"
#include "save_test_support.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vm;
using namespace vm::test;

namespace {

constexpr uint64_t second = 1700000000;

// Each TEST_P body runs once per PlaceMethod listed in INSTANTIATE_TEST_SUITE_P below. Every run
// constructs a new fixture, so it starts with its own empty folder and no names carry over.
class SavePicture : public ::testing::TestWithParam<PlaceMethod> {
  protected:
    Result<std::string> save(const std::vector<uint8_t>& bytes, uint64_t seconds = second)
    {
        return save_new_picture(folder.path(), seconds, bytes, GetParam());
    }

    TempFolder folder;
};

// GoogleTest appends the returned text to the test's name, so it must be unique per value and hold
// only letters, digits or underscores. A PlaceMethod added to the list below needs its own case
// here, since two falling through to "Unknown" would clash.
std::string method_name(const ::testing::TestParamInfo<PlaceMethod>& info)
{
    switch (info.param) {
    case PlaceMethod::UnnamedTemporary:
        return "UnnamedTemporary";
    case PlaceMethod::RenameNoReplace:
        return "RenameNoReplace";
    case PlaceMethod::HardLink:
        return "HardLink";
    }
    return "Unknown";
}

} // namespace

// The steps share one folder, so their order matters. When b first arrives, a holds the plain name
// and b gets -2; c then finds both taken and gets -3. The later b has to pass over a's file and
// still be recognised at -2.
TEST_P(SavePicture, KeepsEveryDifferentPictureOfOneSecondAndARepeatOnce)
{
    auto a = bytes_of("first picture"), b = bytes_of("second picture"), c = bytes_of("third picture");
    struct Step {
        // A reference, so a, b and c must outlive the array.
        const std::vector<uint8_t>& bytes;
        uint64_t seconds;
        std::string name;
    } steps[] = {
        {a, second, "Vellumark-1700000000.png"},
        {a, second, "Vellumark-1700000000.png"}, // the same bytes again: the same file
        {b, second, "Vellumark-1700000000-2.png"},
        {c, second, "Vellumark-1700000000-3.png"},
        {b, second, "Vellumark-1700000000-2.png"},
        {a, second + 1, "Vellumark-1700000001.png"},
    };
    for (const auto& step : steps) {
        auto path = save(step.bytes, step.seconds);
        ASSERT_FALSE(path.is_error()) << path.error().text;
        EXPECT_EQ(path.value(), folder / step.name);
    }
    // Comparing the whole set also catches a temporary file left beside the pictures.
    EXPECT_EQ(entries(folder.path()),
              (std::set<std::string>{"Vellumark-1700000000.png", "Vellumark-1700000000-2.png",
                                     "Vellumark-1700000000-3.png", "Vellumark-1700000001.png"}));
    EXPECT_EQ(read_file(folder / "Vellumark-1700000000.png"), a);
    EXPECT_EQ(read_file(folder / "Vellumark-1700000000-2.png"), b);
    EXPECT_EQ(read_file(folder / "Vellumark-1700000000-3.png"), c);
}

// The names are blocked by a directory, by a file of equal length (11 bytes) that differs only in
// its last byte, and by a file that begins with the whole picture. Comparing sizes alone, or only
// the first 11 bytes, would wrongly report a repeat.
TEST_P(SavePicture, LeavesNamesHeldByOtherThingsAlone)
{
    auto bytes = bytes_of("the picture");
    auto same_size = bytes_of("the pictur!");
    auto longer = bytes_of("the picture and more");
    ASSERT_EQ(::mkdir((folder / "Vellumark-1700000000.png").c_str(), 0755), 0);
    write_file(folder / "Vellumark-1700000000-2.png", same_size);
    write_file(folder / "Vellumark-1700000000-3.png", longer);

    auto path = save(bytes);
    ASSERT_FALSE(path.is_error()) << path.error().text;
    EXPECT_EQ(path.value(), folder / "Vellumark-1700000000-4.png");
    EXPECT_EQ(read_file(folder / "Vellumark-1700000000-2.png"), same_size);
    EXPECT_EQ(read_file(folder / "Vellumark-1700000000-3.png"), longer);
    EXPECT_EQ(read_file(path.value()), bytes);
    // The directory, the two files written above and the new picture.
    EXPECT_EQ(entries(folder.path()).size(), 4u);
}

TEST_P(SavePicture, LeavesNoFileWhenTheDiskFillsDuringTheWrite)
{
    // 64 KiB against a limit of 4096 bytes, so the write can start and then fail with part of the
    // data stored.
    std::vector<uint8_t> bytes(64 * 1024, 0x5a);
    Result<std::string> path = std::string();
    {
        // The limit covers the whole process, so the inner block lifts it before the assertions
        // run.
        FileSizeLimit limit(4096);
        path = save(bytes);
    }
    ASSERT_TRUE(path.is_error());
    EXPECT_EQ(path.error().text, "File too large (os error 27)");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{});
}

TEST_P(SavePicture, LeavesNoFileInAReadOnlyFolder)
{
    // Done before privileges are dropped, because only the folder's owner or root may change its
    // mode.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
    Result<std::string> path = std::string();
    {
        Unprivileged user;
        if (!user.active())
            GTEST_SKIP() << "cannot drop root privileges here";
        path = save(bytes_of("the picture"));
    }
    ASSERT_TRUE(path.is_error());
    EXPECT_EQ(path.error().text, "Permission denied (os error 13)");
    EXPECT_EQ(entries(folder.path()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EveryWayOfNaming, SavePicture,
                         ::testing::Values(PlaceMethod::UnnamedTemporary, PlaceMethod::RenameNoReplace,
                                           PlaceMethod::HardLink),
                         method_name);

// Independent of the parameter, so it runs once, with the default way of naming.
TEST(SavePicture, FailsOnAFolderThatDoesNotExist)
{
    TempFolder folder;
    auto path = save_new_picture(folder / "missing", second, bytes_of("x"));
    ASSERT_TRUE(path.is_error());
    EXPECT_EQ(path.error().text, "No such file or directory (os error 2)");
}

// The cases build on each other: the second repeats a path the first created, and the third reuses
// "a" with a doubled and a trailing slash. A regular file gives a different error as a parent than
// as the final name.
TEST(CreateFolderAll, CreatesMissingParentsAndAcceptsWhatExists)
{
    TempFolder base;
    write_file(base / "file", bytes_of("x"));
    struct Case {
        std::string path;
        std::string error; // empty: success
    } cases[] = {
        {base / "a/b/c", ""},
        {base / "a/b/c", ""},
        {base / "a//d/e/", ""},
        {base.path(), ""},
        {base / "file/Vellumark", "Not a directory (os error 20)"},
        {base / "file", "File exists (os error 17)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto made = create_folder_all(c.path);
        if (c.error.empty()) {
            EXPECT_FALSE(made.is_error()) << made.error().text;
            EXPECT_TRUE(std::filesystem::is_directory(c.path));
        } else {
            ASSERT_TRUE(made.is_error());
            EXPECT_EQ(made.error().text, c.error);
        }
    }
}
