// A Wayland display that offers nothing but wl_compositor and wl_shm, as a compositor
// without the layer shell and screen copy would (GNOME's, say): prints its socket's name,
// then serves until it is ended. Requests on its objects are never answered; the program
// under test only lists the globals.

#include <cstdio>
#include <wayland-server.h>

namespace {

void bind_compositor(wl_client* client, void*, uint32_t version, uint32_t id) noexcept
{
    wl_resource_create(client, &wl_compositor_interface, int(version), id);
}

} // namespace

int main()
{
    wl_display* display = wl_display_create();
    const char* socket = display ? wl_display_add_socket_auto(display) : nullptr;
    if (!socket) {
        std::fprintf(stderr, "bare_compositor: cannot make a Wayland socket\n");
        return 1;
    }
    wl_global_create(display, &wl_compositor_interface, 4, nullptr, bind_compositor);
    wl_display_init_shm(display);
    std::printf("%s\n", socket);
    std::fflush(stdout);
    wl_display_run(display);
    wl_display_destroy(display);
    return 0;
}
