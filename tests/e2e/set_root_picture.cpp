// Shows a PNG as the root window's background, as a desktop wallpaper would be, so that
// a test knows exactly what the screen shows.
//
//   set_root_picture FILE.png

#include "codec/png_decode.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    std::vector<uint8_t> bgrx(image.pixels.size());
    for (size_t i = 0; i < bgrx.size(); i += 4) {
        bgrx[i] = image.pixels[i + 2];
        bgrx[i + 1] = image.pixels[i + 1];
        bgrx[i + 2] = image.pixels[i];
        bgrx[i + 3] = 0;
    }
    XImage* ximage = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                  reinterpret_cast<char*>(bgrx.data()), image.width, image.height, 32, 0);
    Pixmap pixmap = XCreatePixmap(display, root, image.width, image.height, 24);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, ximage, 0, 0, 0, 0, image.width, image.height);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    ximage->data = nullptr;
    XDestroyImage(ximage);
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
