/*
 * Defines the shared state's constructor and destructor, with the clipboard header included.
 */
#include "capture/app_state.h"

#include "platform/gtk/clipboard.h"

namespace vm {

AppState::AppState() = default;
AppState::~AppState() = default;

} // namespace vm
