// Shows a PNG as the root window's background, as a desktop wallpaper would be, so that
// a test knows exactly what the screen shows.
//
//   set_root_picture FILE.png

#include "codec/png_decode.h"
#include "root_picture.h"

#include <X11/Xlib.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: set_root_picture FILE.png\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto picture = vm::codec::png_decode_rgba(bytes);
    if (picture.is_error()) {
        std::fprintf(stderr, "set_root_picture: %s\n", picture.error().text.c_str());
        return 1;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "set_root_picture: no display\n");
        return 1;
    }
    auto& image = picture.value();
    vm::test::show_on_root(display, image.pixels.data(), image.width, image.height);
    XCloseDisplay(display);
    return 0;
}
