// The window process of a shell application (see shell/window_process.h).

#include "shell/window_process.h"

#include <X11/Xlib.h>

// cairo sends every picture it draws on an X window through shared-memory segments that
// it keeps: two copies of the screen or more once a full-screen page has been painted,
// for as long as the window stays. Drawn through the X connection instead, the same
// pictures need no copy here and reach the screen no later. cairo has no setting for
// this; it asks Xlib whether the server offers shared memory, and this process answers
// that question for it (this definition comes before libXext's for every library
// loaded here).
extern "C" Bool XShmQueryExtension(Display*)
{
    return False;
}

int main(int argc, char** argv)
{
    return vm::shell::run_window_process(argc, argv);
}
