#pragma once

namespace vm {

// Starts Vellumark: assembles the application, registers the capture hotkey, shows the
// tray icon and idles in the event loop until Quit. It does not come back; the process
// ends with the exit code (0 after Quit, 101 after a fatal start-up failure).
[[noreturn]] void run(int argc, char** argv);

} // namespace vm
