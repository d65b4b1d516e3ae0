#include "app/commands.h"

#include "capture/commands.h"

namespace vm {

shell::CommandTable command_table()
{
    // Every command the pages call is the capture's.
    return capture_commands();
}

} // namespace vm
