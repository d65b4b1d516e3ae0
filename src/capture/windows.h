#pragma once

#include "base/geometry.h"
#include "base/result.h"
#include "shell/app.h"

namespace vm {

// Creates the hidden, frameless selection window over a monitor; its page shows it once
// the frozen picture is painted.
Result<void> open_selection_window(shell::App&, Rect monitor);
// Starts the selection page loading ahead of open_selection_window(), or drops it again.
void prepare_selection_window(shell::App&);
void discard_selection_window(shell::App&);

// Starts a hidden card window's page loading while the user selects; open_card_window()
// then takes it over.
void prepare_card_window(shell::App&);

// Creates the card window for a selection of w × h page pixels, centred on the primary
// monitor's work area.
Result<void> open_card_window(shell::App&, double w, double h);

} // namespace vm
