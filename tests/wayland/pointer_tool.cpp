// The tests' pointer, for scripts: reads one command a line from standard input and
// answers "ok" once the compositor has handled it, or "error: ..." for a line it cannot do.
//   move X Y         to a place in the desktop's layout, in logical pixels
//   glide X Y STEPS  there in STEPS even moves
//   press | release  the left button
// It ends at the end of its input.

#include "platform/wayland/connection.h"
#include "platform/wayland/outputs.h"
#include "virtual_pointer.h"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

using namespace vm::wayland;

int main()
{
    auto connection = Connection::open();
    if (connection.is_error()) {
        std::fprintf(stderr, "pointer_tool: %s\n", connection.error().text.c_str());
        return 1;
    }
    auto pointer = test::VirtualPointer::open(test::layout_box(connection.value()->outputs()));
    if (pointer.is_error()) {
        std::fprintf(stderr, "pointer_tool: %s\n", pointer.error().text.c_str());
        return 1;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        words >> command;
        int x = 0, y = 0, steps = 0;
        if (command == "move" && words >> x >> y)
            pointer.value()->move_to(x, y);
        else if (command == "glide" && words >> x >> y >> steps && steps > 0)
            pointer.value()->glide_to(x, y, steps);
        else if (command == "press")
            pointer.value()->press();
        else if (command == "release")
            pointer.value()->release();
        else {
            std::printf("error: cannot do %s\n", line.c_str());
            std::fflush(stdout);
            continue;
        }
        std::printf("ok\n");
        std::fflush(stdout);
    }
    return 0;
}
