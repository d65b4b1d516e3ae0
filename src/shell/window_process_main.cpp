// The window process of a shell application (see shell/window_process.h).

#include "shell/window_process.h"

int main(int argc, char** argv)
{
    return vm::shell::run_window_process(argc, argv);
}
