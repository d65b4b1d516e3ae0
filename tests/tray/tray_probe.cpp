// Creates the tray exactly as the application does and reports what reaches it.
//
//   tray_probe [--grab-dir DIR] [--icon-bytes N]
//
// Prints "menu ID" for every menu choice. With --grab-dir it first grabs the whole
// screen into DIR/ID.png, as a capture would, and on SIGUSR1 grabs DIR/baseline.png and
// prints "baseline". SIGTERM ends it, tray first. A tray that cannot be created prints
// "error: TEXT" and exits with 2.

#include "app/default_icon.h"
#include "platform/gtk/tray.h"

#include <cstdio>
#include <cstring>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <string>

namespace {

std::string grab_dir;

bool grab_screen(const std::string& name)
{
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* picture =
        gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
    std::string path = grab_dir + "/" + name + ".png";
    bool saved = picture && gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    if (picture)
        g_object_unref(picture);
    return saved;
}

gboolean on_usr1(gpointer) noexcept
{
    if (!grab_dir.empty() && grab_screen("baseline"))
        std::printf("baseline\n");
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

gboolean on_term(gpointer) noexcept
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    size_t icon_bytes = sizeof vellumark_default_icon_rgba;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--grab-dir") == 0)
            grab_dir = argv[i + 1];
        else if (std::strcmp(argv[i], "--icon-bytes") == 0)
            icon_bytes = std::stoul(argv[i + 1]);
    }

    vm::gtk::TrayOptions options;
    options.id = "org.vellumark.Vellumark";
    options.tooltip = "Vellumark";
    options.icon_rgba = {vellumark_default_icon_rgba, icon_bytes};
    options.menu = {{"capture", "Capture", true, vm::parse_hotkey("ctrl+shift+s").release_value()},
                    {"quit", "Quit Vellumark", true, std::nullopt}};
    options.on_menu = [](std::string_view id) {
        std::string name(id);
        if (!grab_dir.empty() && !grab_screen(name))
            std::printf("grab failed\n");
        std::printf("menu %s\n", name.c_str());
        std::fflush(stdout);
    };
    auto tray = vm::gtk::Tray::create(std::move(options));
    if (tray.is_error()) {
        std::fprintf(stderr, "error: %s\n", tray.error().text.c_str());
        return 2;
    }

    g_unix_signal_add(SIGUSR1, on_usr1, nullptr);
    g_unix_signal_add(SIGTERM, on_term, nullptr);
    gtk_main();
    tray.value().reset();
    return 0;
}
