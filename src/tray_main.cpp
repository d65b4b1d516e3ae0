// The application itself: the tray, the captures and the window process's host. The
// `vellumark` command starts it (src/main.cpp).

#include "app/run.h"

#include <sys/prctl.h>

int main(int argc, char** argv)
{
    // Known to ps, top and killall by the command's name, as users start it.
    prctl(PR_SET_NAME, "vellumark", 0, 0, 0);
    vm::run(argc, argv);
}
