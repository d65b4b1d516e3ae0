#pragma once

#include "base/result.h"
#include "shell/app.h"

#include <functional>
#include <string>

namespace vm {

struct AppState;

// The command behind the card's Copy button and Enter: puts the picture of the PNG data URL
// on the clipboard and saves it as a new picture in "Vellumark" inside the Pictures folder.
// Answers the saved file's full path.
Result<std::string> copy_png(shell::App&, const std::string& png);

// The same over the parts of the application it uses: the state that keeps the clipboard
// connection, and the place to register work for the program's exit.
using ExitCleanupRegistrar = std::function<void(std::function<void()>)>;
Result<std::string> copy_png_in(AppState&, const ExitCleanupRegistrar&, const std::string& png);

} // namespace vm
