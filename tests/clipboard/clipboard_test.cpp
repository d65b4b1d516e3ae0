// The copied picture on the real X clipboard: read back by xclip and compared by Pillow
// with the saved file, and handed over to a clipboard manager when its owner exits. Runs
// inside its own virtual desktop (with-display.sh).
//
// Run with "--copy-then-exit FILE" the program is the owner that exits: it copies the PNG
// FILE as the command does, prints "saved PATH", runs the exit cleanup and prints
// "stored MILLISECONDS".

#include "capture/app_state.h"
#include "capture/copy_png.h"
#include "codec/base64.h"
#include "codec/png_encode.h"
#include "gobject/gobject_ptr.h"
#include "platform/desktop.h"
#include "platform/gtk/clipboard.h"
#include "platform/gtk/folders.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <map>
#include <random>
#include <set>
#include <sstream>

using namespace vm;
namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

const std::string source_dir = VM_CLIPBOARD_TEST_DIR;

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string data_url(const std::vector<uint8_t>& png)
{
    return "data:image/png;base64," + codec::base64_encode(png);
}

using Cleanups = std::vector<std::function<void()>>;

ExitCleanupRegistrar into(Cleanups& cleanups)
{
    return [&cleanups](std::function<void()> cleanup) { cleanups.push_back(std::move(cleanup)); };
}

// Runs the exit cleanups and answers how long they took.
milliseconds run_cleanups(Cleanups& cleanups)
{
    auto start = std::chrono::steady_clock::now();
    for (auto& cleanup : cleanups)
        cleanup();
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
}

struct Finished {
    int status = -1;
    std::string out, err;
};

// Runs a program to its end while this process goes on serving the clipboard.
Finished run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {})
{
    auto launcher = GObjectPtr<GSubprocessLauncher>::take(g_subprocess_launcher_new(
        GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE)));
    for (const auto& [name, value] : env)
        g_subprocess_launcher_setenv(launcher.get(), name.c_str(), value.c_str(), TRUE);
    std::vector<const char*> args;
    for (const auto& arg : argv)
        args.push_back(arg.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    auto process =
        GObjectPtr<GSubprocess>::take(g_subprocess_launcher_spawnv(launcher.get(), args.data(), &error));
    if (!process) {
        ADD_FAILURE() << argv[0] << ": " << error->message;
        g_error_free(error);
        return {};
    }

    struct Wait {
        bool done = false, timed_out = false;
        GBytes *out = nullptr, *err = nullptr;
    } wait;
    g_subprocess_communicate_async(
        process.get(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
            auto* wait = static_cast<Wait*>(data);
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &wait->out, &wait->err, nullptr);
            wait->done = true;
        },
        &wait);
    guint timer = g_timeout_add_seconds(
        30,
        [](gpointer data) noexcept -> gboolean {
            static_cast<Wait*>(data)->timed_out = true;
            return G_SOURCE_REMOVE;
        },
        &wait);
    while (!wait.done && !wait.timed_out)
        g_main_context_iteration(nullptr, TRUE);
    if (wait.timed_out) {
        ADD_FAILURE() << argv[0] << " did not end within 30 s";
        g_subprocess_force_exit(process.get());
        while (!wait.done)
            g_main_context_iteration(nullptr, TRUE);
    } else {
        g_source_remove(timer);
    }

    Finished finished;
    finished.status =
        g_subprocess_get_if_exited(process.get()) ? g_subprocess_get_exit_status(process.get()) : -1;
    auto text = [](GBytes* bytes) {
        if (!bytes)
            return std::string();
        gsize size = 0;
        auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string copy(data, size);
        g_bytes_unref(bytes);
        return copy;
    };
    finished.out = text(wait.out);
    finished.err = text(wait.err);
    return finished;
}

Finished xclip_out(const std::string& type)
{
    return run({"xclip", "-selection", "clipboard", "-t", type, "-o"});
}

std::set<std::string> offered_types()
{
    auto listed = xclip_out("TARGETS");
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> types;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        // The selection protocol's own targets, not types of data.
        if (line != "TARGETS" && line != "TIMESTAMP" && line != "MULTIPLE" && line != "SAVE_TARGETS")
            types.insert(line);
    }
    return types;
}

// Pillow, independent of the program's own codecs, finds the same RGBA pixels in all files.
void expect_same_pixels(const std::vector<std::string>& files)
{
    std::vector<std::string> argv = {"/usr/bin/python3", source_dir + "/same_pixels.py"};
    argv.insert(argv.end(), files.begin(), files.end());
    auto compared = run(argv);
    EXPECT_EQ(compared.status, 0) << compared.err;
    std::printf("%s", compared.out.c_str());
}

// A noisy picture with every kind of alpha, large enough that the clipboard's transfers
// go in increments.
const std::vector<uint8_t>& test_png()
{
    static const std::vector<uint8_t> png = [] {
        const uint32_t width = 640, height = 360;
        std::vector<uint8_t> rgba(size_t(width) * height * 4);
        std::mt19937 random(11);
        for (size_t i = 0; i < rgba.size(); i += 4) {
            rgba[i] = uint8_t(random()), rgba[i + 1] = uint8_t(i / 7),
            rgba[i + 2] = uint8_t(random() % 4 * 80);
            rgba[i + 3] = uint8_t(i % 12 == 0 ? 0 : i % 12 == 4 ? 100 : 255);
        }
        return codec::png_encode_rgba(rgba.data(), width, height).release_value();
    }();
    return png;
}

class TempDir {
  public:
    TempDir()
    {
        std::string pattern = (fs::temp_directory_path() / "vm-clipboard.XXXXXX").string();
        m_path = ::mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// The clipboard manager of clipboard_manager.py, running while this lives.
class Manager {
  public:
    // `marker`: the file that a "history" manager creates once it has read a content.
    explicit Manager(const char* mode, const std::string& marker = "")
    {
        GError* error = nullptr;
        m_process = GObjectPtr<GSubprocess>::take(
            g_subprocess_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error, "/usr/bin/python3",
                             (source_dir + "/clipboard_manager.py").c_str(), mode, marker.c_str(), nullptr));
        if (!m_process) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        auto lines = GObjectPtr<GDataInputStream>::take(
            g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process.get())));
        char* line = g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr);
        m_ready = line && std::string_view(line) == "ready";
        g_free(line);
    }
    ~Manager()
    {
        if (m_process) {
            g_subprocess_force_exit(m_process.get());
            g_subprocess_wait(m_process.get(), nullptr, nullptr);
        }
    }
    bool ready() const { return m_ready; }

  private:
    GObjectPtr<GSubprocess> m_process;
    bool m_ready = false;
};

struct OwnerRun {
    std::string saved;
    milliseconds stored{-1};
};

// What happens between the copy and the exit.
struct BeforeExit {
    std::string wait_for_file;       // waits until this file exists
    bool lose_the_clipboard = false; // another program pastes the picture, then copies text
};

// Copies the test picture in a separate process that then exits.
OwnerRun copy_in_a_process_that_exits(const TempDir& home, const BeforeExit& before_exit = {})
{
    std::string png_file = home.path() + "/input.png";
    write_file(png_file,
               std::string_view(reinterpret_cast<const char*>(test_png().data()), test_png().size()));
    auto self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv{self, "--copy-then-exit", png_file};
    if (!before_exit.wait_for_file.empty())
        argv.insert(argv.end(), {"--wait-for-file", before_exit.wait_for_file});
    if (before_exit.lose_the_clipboard)
        argv.push_back("--lose-the-clipboard");
    auto owner = run(argv, {{"HOME", home.path()}});
    EXPECT_EQ(owner.status, 0) << owner.err;
    OwnerRun result;
    std::istringstream lines(owner.out);
    for (std::string word; lines >> word;) {
        if (word == "saved")
            lines >> result.saved;
        else if (word == "stored") {
            long long ms = -1;
            lines >> ms;
            result.stored = milliseconds(ms);
        }
    }
    return result;
}

// Runs the main loop, so that the clipboard is served meanwhile, until `done` or 10 s.
bool serve_until(const std::function<bool()>& done)
{
    gint64 const deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
    // Wakes the loop to look again; a file's appearance is no event of the loop.
    guint tick = g_timeout_add(
        20, [](gpointer) noexcept -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

int copy_then_exit(int argc, char** argv)
{
    gtk_init(nullptr, nullptr);
    AppState state(open_desktop());
    Cleanups cleanups;
    auto saved = copy_png_in(state, into(cleanups), data_url(read_file(argv[2])));
    if (saved.is_error()) {
        std::fprintf(stderr, "%s\n", saved.error().text.c_str());
        return 1;
    }
    for (int i = 3; i < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--wait-for-file" && i + 1 < argc) {
            std::string file = argv[++i];
            if (!serve_until([&] { return fs::exists(file); })) {
                std::fprintf(stderr, "%s did not appear within 10 s\n", file.c_str());
                return 1;
            }
        } else if (option == "--lose-the-clipboard") {
            GdkDisplay* display = gdk_display_get_default();
            GdkWindow* ours = gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD);
            // The helper stays in the background, serving its text, until the display ends.
            std::string paste_then_copy =
                "/usr/bin/python3 '" + source_dir + "/paste_then_copy.py' >/dev/null 2>&1 &";
            if (std::system(paste_then_copy.c_str()) != 0 || !serve_until([&] {
                    return gdk_selection_owner_get_for_display(display, GDK_SELECTION_CLIPBOARD) != ours;
                })) {
                std::fprintf(stderr, "paste_then_copy.py did not take the clipboard within 10 s\n");
                return 1;
            }
        }
    }
    std::printf("saved %s\n", saved.value().c_str());
    std::printf("stored %lld\n", static_cast<long long>(run_cleanups(cleanups).count()));
    return 0;
}

class ClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    TempDir home;
};

} // namespace

TEST_F(ClipboardTest, OffersExactlyPngAndBmpWithTheSavedPixels)
{
    AppState state(open_desktop());
    Cleanups cleanups;
    auto saved = copy_png_in(state, into(cleanups), data_url(test_png()));
    ASSERT_FALSE(saved.is_error()) << saved.error().text;
    EXPECT_EQ(fs::path(saved.value()).parent_path(), fs::path(home.path()) / "Pictures" / "Vellumark");
    EXPECT_EQ(read_file(saved.value()), test_png());

    EXPECT_EQ(offered_types(), (std::set<std::string>{"image/png", "image/bmp"}));
    auto png = xclip_out("image/png");
    auto bmp = xclip_out("image/bmp");
    ASSERT_EQ(png.status, 0) << png.err;
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    EXPECT_EQ(bmp.out.substr(0, 2), "BM");
    write_file(home.path() + "/pasted.png", png.out);
    write_file(home.path() + "/pasted.bmp", bmp.out);
    expect_same_pixels({saved.value(), home.path() + "/pasted.png", home.path() + "/pasted.bmp"});
    // The bitmap is made for each request: two programs asking at once, the second while
    // the first is answered, each get all of it.
    auto both =
        run({"sh", "-c",
             "xclip -selection clipboard -t image/bmp -o >\"$0/a.bmp\" & "
             "xclip -selection clipboard -t image/bmp -o >\"$0/b.bmp\"; wait; cat \"$0/a.bmp\" \"$0/b.bmp\"",
             home.path()});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_TRUE(both.out == bmp.out + bmp.out) << "a bitmap asked for beside another differs";

    // A second copy reuses the connection: one exit cleanup in all.
    ASSERT_FALSE(copy_png_in(state, into(cleanups), data_url(test_png())).is_error());
    EXPECT_EQ(cleanups.size(), 1u);

    // Without a clipboard manager there is nobody to hand the picture to.
    auto stored = run_cleanups(cleanups);
    std::printf("store at exit without a clipboard manager: %lld ms\n",
                static_cast<long long>(stored.count()));
    EXPECT_LT(stored, gtk::Clipboard::store_limit);
}

TEST_F(ClipboardTest, PictureStillPastesAfterItsOwnerExits)
{
    Manager manager("keep");
    ASSERT_TRUE(manager.ready());
    auto owner = copy_in_a_process_that_exits(home);
    ASSERT_FALSE(owner.saved.empty());
    std::printf("store at exit with a clipboard manager: %lld ms\n",
                static_cast<long long>(owner.stored.count()));
    EXPECT_LT(owner.stored, gtk::Clipboard::store_limit);

    EXPECT_EQ(offered_types(), (std::set<std::string>{"image/png", "image/bmp"}));
    auto png = xclip_out("image/png");
    auto bmp = xclip_out("image/bmp");
    ASSERT_EQ(png.status, 0) << png.err;
    ASSERT_EQ(bmp.status, 0) << bmp.err;
    write_file(home.path() + "/pasted.png", png.out);
    write_file(home.path() + "/pasted.bmp", bmp.out);
    expect_same_pixels({owner.saved, home.path() + "/pasted.png", home.path() + "/pasted.bmp"});
}

TEST_F(ClipboardTest, ExitWaitsNoLongerThanItsLimitForAManagerThatNeverAnswers)
{
    Manager manager("hang");
    ASSERT_TRUE(manager.ready());
    auto owner = copy_in_a_process_that_exits(home);
    std::printf("store at exit with a manager that never answers: %lld ms\n",
                static_cast<long long>(owner.stored.count()));
    // It waited for the manager, and its own limit ended the wait, well before GTK's ten seconds.
    EXPECT_GE(owner.stored, gtk::Clipboard::store_limit);
    EXPECT_LT(owner.stored, gtk::Clipboard::store_limit + milliseconds(2000));
}

// A manager that keeps a history takes each new content at once and ignores the hand-over
// at exit (xfce4-clipman): waiting for its answer would only delay the exit.
TEST_F(ClipboardTest, ExitDoesNotWaitForAManagerThatTookThePictureAlready)
{
    std::string marker = home.path() + "/manager-took-it";
    Manager manager("history", marker);
    ASSERT_TRUE(manager.ready());
    auto owner = copy_in_a_process_that_exits(home, {.wait_for_file = marker, .lose_the_clipboard = false});
    ASSERT_FALSE(owner.saved.empty());
    std::printf("store at exit with a manager that took the picture already: %lld ms\n",
                static_cast<long long>(owner.stored.count()));
    EXPECT_LT(owner.stored, gtk::Clipboard::store_limit);

    // The manager serves the picture once its owner has gone.
    auto png = xclip_out("image/png");
    ASSERT_EQ(png.status, 0) << png.err;
    write_file(home.path() + "/pasted.png", png.out);
    expect_same_pixels({owner.saved, home.path() + "/pasted.png"});
}

// Once another program has copied, the picture is not ours to hand over: a manager that
// never answers must not hold up the exit.
TEST_F(ClipboardTest, ExitDoesNotWaitWhenAnotherProgramOwnsTheClipboard)
{
    Manager manager("hang");
    ASSERT_TRUE(manager.ready());
    auto owner = copy_in_a_process_that_exits(home, {.wait_for_file = {}, .lose_the_clipboard = true});
    ASSERT_FALSE(owner.saved.empty());
    std::printf("store at exit after another program copied: %lld ms\n",
                static_cast<long long>(owner.stored.count()));
    EXPECT_LT(owner.stored, gtk::Clipboard::store_limit);
    EXPECT_TRUE(offered_types().contains("UTF8_STRING"));
}

TEST(PicturesFolder, ConfiguredFolderThenPicturesInTheHomeFolder)
{
    TempDir config;
    const std::string dirs = config.path() + "/user-dirs.dirs";
    struct Case {
        const char* name;
        std::optional<std::string> file; // user-dirs.dirs, or none
        std::optional<std::string> home;
        std::optional<std::string> expected;
    } cases[] = {
        {"home only", {}, "/home/ann", "/home/ann/Pictures"},
        {"relative to home", "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n", "/home/ann", "/home/ann/Bilder"},
        {"absolute, spaced, escaped",
         "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_PICTURES_DIR = \"/data/My \\\"Pics\\\"/\"\n",
         "/home/ann", "/data/My \"Pics\""},
        {"the home folder itself", "XDG_PICTURES_DIR=\"$HOME\"\n", "/home/ann", "/home/ann"},
        {"the last entry counts", "XDG_PICTURES_DIR=\"$HOME/A\"\nXDG_PICTURES_DIR=\"$HOME/B\"\n", "/home/ann",
         "/home/ann/B"},
        {"unreadable entries are ignored", "XDG_PICTURES_DIR=Pictures\nXDG_PICTURES_DIR=\"$HOMEX/P\"\n",
         "/home/ann", "/home/ann/Pictures"},
        {"no home, absolute entry", "XDG_PICTURES_DIR=\"/srv/pictures\"\n", {}, "/srv/pictures"},
        {"no home, relative entry", "XDG_PICTURES_DIR=\"$HOME/Pictures\"\n", {}, {}},
        {"no home at all", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dirs);
        if (c.file)
            write_file(dirs, *c.file);
        EXPECT_EQ(gtk::pictures_folder_in(c.home, config.path()), c.expected);
    }
    // Without $XDG_CONFIG_HOME the configuration is in ~/.config.
    TempDir home;
    fs::create_directories(home.path() + "/.config");
    write_file(home.path() + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/Fotos\"\n");
    EXPECT_EQ(gtk::pictures_folder_in(home.path(), std::nullopt), home.path() + "/Fotos");
}

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string_view(argv[1]) == "--copy-then-exit")
        return copy_then_exit(argc, argv);
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
