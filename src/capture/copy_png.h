#pragma once

#include "base/result.h"
#include "shell/app.h"

#include <string>

namespace vm {

// The command behind the card's Copy button and Enter: puts the picture of the PNG data URL
// on the clipboard and saves it as a new picture in "Vellumark" inside the Pictures folder.
// Answers the saved file's full path.
Result<std::string> copy_png(shell::App&, const std::string& png);

} // namespace vm
