#pragma once

// Which of the shell's own operations a page may call, from which windows. The
// application's commands are not operations and never pass through here.

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vm::shell {

struct PermissionSet {
    std::vector<std::string> windows;              // exact labels
    std::set<std::string, std::less<>> operations; // "window:show", "hotkey:register", ...

    bool allows(std::string_view operation, std::string_view window_label) const;
};

} // namespace vm::shell
