/*
 * Runs a page in a web harness whose bridge commands are answered by the fixture itself. Each
 * command handler first records its call in `calls`, then answers from the fixture's fields, so a
 * test sets the fields, opens a page, drives it with script or input, and checks what was
 * recorded. Opening a page picks the window label, and the script, input and waiting helpers then
 * all work on that label, so `open` has to come before them. The picture helpers convert between
 * pixels packed as 0xRRGGBBAA and PNG data URLs.
 */
#include "page_test.h"

#include "codec/base64.h"
#include "codec/data_url.h"
#include "codec/png_encode.h"

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace vm::test {

// Pages must see the desktop's default theme (light) whatever the user's own settings
// say; tests that need the dark one switch it at run time. GTK reads these once, when
// the first harness starts.
static void use_default_theme()
{
    static bool done = false;
    if (std::exchange(done, true))
        return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::filesystem::path base =
        runtime ? std::filesystem::path(runtime) : std::filesystem::temp_directory_path();
    // The process id gives each test process running at the same time its own directory, and
    // create_directories accepts one that already exists.
    auto config = base / ("page-tests-config-" + std::to_string(getpid()));
    std::filesystem::create_directories(config);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // GTK_THEME overrides the theme from the settings, so an empty configuration directory alone
    // would not be enough.
    unsetenv("GTK_THEME");
}

// The environment is set before the harness is built, because GTK reads it only once. The handlers
// capture `this` and read the fields when a call arrives, so a test may change an answer at any
// time, even with the page open. They record the call before choosing the answer, so a call
// answered with an error is listed too.
PageTest::PageTest()
{
    use_default_theme();
    shell::CommandTable commands;
    commands["take_shot"] = {{}, [this](shell::App&, shell::Args&) -> Result<json::Value> {
                                 calls.push_back({"take_shot", {}});
                                 return json::Value(std::exchange(shot, std::string()));
                             }};
    commands["open_card"] = {
        {{"png", shell::ArgKind::String}, {"w", shell::ArgKind::Number}, {"h", shell::ArgKind::Number}},
        [this](shell::App&, shell::Args& args) -> Result<json::Value> {
            calls.push_back(
                {"open_card",
                 {{"png", args.string("png")}, {"w", args.number("w")}, {"h", args.number("h")}}});
            if (open_card_error)
                return Error::from(*open_card_error);
            return json::Value();
        }};
    commands["take_windows"] = {
        {}, [this](shell::App&, shell::Args&) -> Result<json::Value> {
            calls.push_back({"take_windows", {}});
            return json::Value(json::Object{{"pointer", pointer_at_capture}, {"windows", windows}});
        }};
    commands["warp_pointer"] = {
        {{"x", shell::ArgKind::Number}, {"y", shell::ArgKind::Number}},
        [this](shell::App&, shell::Args& args) -> Result<json::Value> {
            calls.push_back({"warp_pointer", {{"x", args.number("x")}, {"y", args.number("y")}}});
            return json::Value(warps);
        }};
    commands["copy_png"] = {{{"png", shell::ArgKind::String}},
                            [this](shell::App&, shell::Args& args) -> Result<json::Value> {
                                calls.push_back({"copy_png", {{"png", args.string("png")}}});
                                if (copy_error)
                                    return Error::from(*copy_error);
                                // The path is a fixed answer; the handler writes no file.
                                return json::Value("/home/user/Pictures/Vellumark/Vellumark-1.png");
                            }};
    // `m_harness` is declared after the fields that the handlers use, so it is destroyed before
    // them.
    m_harness = std::make_unique<WebHarness>(std::move(commands), &vellumark_pages, page_permissions());
}

const json::Value& Call::arg(std::string_view key) const
{
    for (auto& [name, value] : args) {
        if (name == key)
            return value;
    }
    ADD_FAILURE() << command << " was called without `" << key << "`";
    // The result is a reference, so the fallback needs static storage to outlive the call.
    // ADD_FAILURE does not stop the test, so the caller goes on with this value.
    static const json::Value none;
    return none;
}

void PageTest::open(const std::string& page, int width, int height)
{
    // The label is set first because `window_open` looks it up. Closing the old window then frees
    // the label for the new one.
    m_label = page == "select.html" ? select_label : card_label;
    if (window_open())
        (void)harness().app().close_window(m_label);
    shell::WindowOptions options;
    options.label = m_label;
    options.page = page;
    options.inner_size = {{double(width), double(height)}};
    options.decorations = false;
    options.resizable = false;
    harness().open(options);
    // Pages are shown by their own script; tests look at them shown either way.
    gtk_widget_show_all(GTK_WIDGET(harness().app().window(m_label)->gtk_window()));
}

std::string PageTest::js(const std::string& body)
{
    auto result = harness().run_js(m_label, body);
    // A script that closed its own window has no result to give.
    if (result.is_error() && !window_open())
        return "null";
    EXPECT_FALSE(result.is_error()) << body << "\n-> " << (result.is_error() ? result.error().text : "");
    return result.is_error() ? std::string() : result.value();
}

// An evaluation that fails counts as not true yet, so an expression may name things the page has
// still to create. The deadline is checked after the evaluation, so even a limit of zero tries
// once. A timeout marks the test failed but returns normally.
void PageTest::wait_for(const std::string& expression, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        auto result = harness().run_js(m_label, "return !!(" + expression + ");");
        if (!result.is_error() && result.value() == "true")
            return;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "timed out waiting for " << expression;
            return;
        }
        harness().pump_for(std::chrono::milliseconds(20));
    }
}

// The coordinates are relative to the viewport, and a point with no element under it goes to the
// body. `buttons` is 1 for every type except pointerup, so a lone pointermove reads as a move with
// the primary button held.
void PageTest::pointer(const std::string& type, double x, double y, int button)
{
    // Pointer id 1 is the mouse, which the engine always knows, so pointer capture works.
    js("const x = " + std::to_string(x) + ", y = " + std::to_string(y) +
       ";"
       "const target = document.elementFromPoint(x, y) || document.body;"
       "target.dispatchEvent(new PointerEvent(" +
       js_string(type) +
       ", {bubbles: true, cancelable: true,"
       " composed: true, clientX: x, clientY: y, pointerId: 1, pointerType: 'mouse', isPrimary: true,"
       " button: " +
       std::to_string(button) + ", buttons: " + (type == "pointerup" ? "0" : "1") +
       "}));"
       "return 0;");
}

void PageTest::drag(double x0, double y0, double x1, double y1, int steps)
{
    pointer("pointerdown", x0, y0);
    // Starts at 1 because the press already covered the start point. From 0 to 100 in 4 steps the
    // moves land on 25, 50, 75 and 100, so the last one reaches the end point before the release.
    for (int i = 1; i <= steps; ++i)
        pointer("pointermove", x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
    pointer("pointerup", x1, y1);
}

void PageTest::key(const std::string& key, bool ctrl, bool shift, bool meta)
{
    js("window.dispatchEvent(new KeyboardEvent('keydown', {key: " + js_string(key) +
       ", bubbles: true, cancelable: true, ctrlKey: " + (ctrl ? "true" : "false") + ", shiftKey: " +
       (shift ? "true" : "false") + ", metaKey: " + (meta ? "true" : "false") + "})); return 0;");
}

// Adds up two offsets: the point within the top-level widget, and that widget's window on the
// screen. Fractions of x and y are cut off.
void PageTest::move_pointer(double x, double y)
{
    auto* view = GTK_WIDGET(harness().app().window(m_label)->web_view());
    GtkWidget* top = gtk_widget_get_toplevel(view);
    int in_top_x = 0, in_top_y = 0, origin_x = 0, origin_y = 0;
    gtk_widget_translate_coordinates(view, top, int(x), int(y), &in_top_x, &in_top_y);
    gdk_window_get_origin(gtk_widget_get_window(top), &origin_x, &origin_y);
    GdkDisplay* display = gtk_widget_get_display(view);
    gdk_device_warp(gdk_seat_get_pointer(gdk_display_get_default_seat(display)),
                    gdk_display_get_default_screen(display), origin_x + in_top_x, origin_y + in_top_y);
    // Requests to the X server are buffered, so without the flush the warp could wait there
    // unsent.
    gdk_display_flush(display);
}

void PageTest::settle()
{
    js("await shell.window.isVisible(); return 0;");
}

bool PageTest::wait_closed(std::chrono::milliseconds limit)
{
    return harness().wait_until([&] { return !window_open(); }, limit);
}

std::vector<Call> PageTest::calls_of(const std::string& command) const
{
    std::vector<Call> found;
    for (auto& call : calls) {
        if (call.command == command)
            found.push_back(call);
    }
    return found;
}

// A failure at either step fails the test and gives an empty image, so `value` is never taken from
// an error.
codec::RgbaImage PageTest::decode(const std::string& data_url)
{
    auto bytes = codec::base64_decode(codec::data_url_payload(data_url));
    EXPECT_FALSE(bytes.is_error()) << (bytes.is_error() ? bytes.error().text : "");
    if (bytes.is_error())
        return {};
    auto image = codec::png_decode_rgba(bytes.value());
    EXPECT_FALSE(image.is_error()) << (image.is_error() ? image.error().text : "");
    return image.is_error() ? codec::RgbaImage{} : image.release_value();
}

std::string PageTest::make_picture(uint32_t width, uint32_t height,
                                   const std::function<uint32_t(uint32_t, uint32_t)>& pixel)
{
    // Widening to size_t before multiplying keeps the size from wrapping at 32 bits.
    std::vector<uint8_t> rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t c = pixel(x, y);
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            // The highest byte goes first: 0xff0000ff is stored as ff, 00, 00, ff, which is opaque
            // red.
            p[0] = c >> 24, p[1] = c >> 16, p[2] = c >> 8, p[3] = c;
        }
    }
    auto png = codec::png_encode_rgba(rgba.data(), width, height);
    return codec::png_data_url(png.value());
}

// Reverses the packing in `make_picture`. At width 40, pixel (3, 2) starts at byte (2 * 40 + 3) *
// 4 = 332. The caller must keep x and y inside the image, as nothing here checks them.
uint32_t pixel_at(const codec::RgbaImage& image, uint32_t x, uint32_t y)
{
    const uint8_t* p = &image.pixels[(size_t(y) * image.width + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace vm::test
