// The tests' screen reader on KWin: writes the named output's picture, at its full
// resolution, to standard output as a binary PPM, through KWin's ScreenShot2 interface.
// KWin serves it only to a program its desktop entries allow (with-kwin.sh --allow); a
// program of its own has a path that no other entry names, unlike a shared interpreter.
//   kwin_screen OUTPUT

#include <cstdio>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kwin_screen OUTPUT\n");
        return 2;
    }
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "kwin_screen: %s\n", error->message);
        return 1;
    }
    int ends[2];
    if (pipe(ends) != 0)
        return 1;
    GUnixFDList* fds = g_unix_fd_list_new();
    int const index = g_unix_fd_list_append(fds, ends[1], nullptr);
    close(ends[1]);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    // KWin writes the pixels once it has replied; the reply is awaited on a thread of
    // GDBus's own while this one reads the pipe, which would otherwise fill up.
    struct Call {
        GDBusConnection* bus;
        GVariant* parameters;
        GUnixFDList* fds;
        GVariant* reply = nullptr;
        GError* error = nullptr;
    } call{bus, g_variant_new("(sa{sv}h)", argv[1], &options, index), fds};
    GThread* waiter = g_thread_new(
        "call",
        [](gpointer data) -> gpointer {
            auto* c = static_cast<Call*>(data);
            c->reply = g_dbus_connection_call_with_unix_fd_list_sync(
                c->bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
                "CaptureScreen", c->parameters, G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 120000,
                c->fds, nullptr, nullptr, &c->error);
            g_object_unref(c->fds);
            return nullptr;
        },
        &call);
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + got);
    g_thread_join(waiter);
    if (!call.reply) {
        std::fprintf(stderr, "kwin_screen: %s\n", call.error->message);
        return 1;
    }
    GVariantDict dict;
    g_variant_dict_init(&dict, g_variant_get_child_value(call.reply, 0));
    guint32 width = 0, height = 0, stride = 0;
    g_variant_dict_lookup(&dict, "width", "u", &width);
    g_variant_dict_lookup(&dict, "height", "u", &height);
    g_variant_dict_lookup(&dict, "stride", "u", &stride);
    if (width == 0 || bytes.size() < size_t(stride) * height) {
        std::fprintf(stderr, "kwin_screen: %zu bytes for %ux%u\n", bytes.size(), width, height);
        return 1;
    }
    std::printf("P6\n%u %u\n255\n", width, height);
    std::vector<unsigned char> row(size_t(width) * 3);
    for (guint32 y = 0; y < height; ++y) {
        // 32-bit words 0xAARRGGBB, little-endian: blue, green, red, alpha.
        const unsigned char* in = bytes.data() + size_t(y) * stride;
        for (guint32 x = 0; x < width; ++x) {
            row[x * 3] = in[x * 4 + 2];
            row[x * 3 + 1] = in[x * 4 + 1];
            row[x * 3 + 2] = in[x * 4];
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    return 0;
}
