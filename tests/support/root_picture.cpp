#include "root_picture.h"

#include <X11/Xutil.h>
#include <vector>

namespace vm::test {

void show_on_root(Display* display, const uint8_t* rgba, uint32_t width, uint32_t height)
{
    int screen = DefaultScreen(display);
    Window root = RootWindow(display, screen);
    // The server's 24-bit visual keeps each pixel as blue, green, red and a spare byte.
    std::vector<uint8_t> bgrx(size_t(width) * height * 4);
    for (size_t i = 0; i < bgrx.size(); i += 4) {
        bgrx[i] = rgba[i + 2];
        bgrx[i + 1] = rgba[i + 1];
        bgrx[i + 2] = rgba[i];
        bgrx[i + 3] = 0;
    }
    XImage* image = XCreateImage(display, DefaultVisual(display, screen), 24, ZPixmap, 0,
                                 reinterpret_cast<char*>(bgrx.data()), width, height, 32, 0);
    Pixmap pixmap = XCreatePixmap(display, root, width, height, 24);
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    // The pixels belong to the vector, not to the image.
    image->data = nullptr;
    XDestroyImage(image);
    XSync(display, False);
}

} // namespace vm::test
