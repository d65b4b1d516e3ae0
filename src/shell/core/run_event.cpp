/*
 * Vetoes exit requests that carry no code; an explicit 0 still exits.
 */
#include "shell/core/run_event.h"

namespace vm::shell {

void keep_running_without_windows(RunEvent& event)
{
    if (event.kind() == RunEventKind::ExitRequested && !event.code())
        event.prevent_exit();
}

} // namespace vm::shell
