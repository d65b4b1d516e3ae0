#pragma once

#include "shell/core/command.h"

namespace vm {

// The commands the selection and card pages call: take_shot, open_card and copy_png.
shell::CommandTable capture_commands();

} // namespace vm
