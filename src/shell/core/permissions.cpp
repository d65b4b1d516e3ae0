/*
 * Allows an operation when its name and the window's label are both listed; empty lists refuse
 * everything.
 */
#include "shell/core/permissions.h"

#include <algorithm>

namespace vm::shell {

bool PermissionSet::allows(std::string_view operation, std::string_view window_label) const
{
    bool window_granted = std::find(windows.begin(), windows.end(), window_label) != windows.end();
    return window_granted && operations.find(operation) != operations.end();
}

} // namespace vm::shell
