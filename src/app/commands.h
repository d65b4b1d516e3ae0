#pragma once

#include "shell/core/command.h"

namespace vm {

// The three commands the pages may call: take_shot, open_card and copy_png.
shell::CommandTable command_table();

} // namespace vm
