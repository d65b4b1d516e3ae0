#pragma once

// The window process: the windows of an application that runs in another process
// (child_windows.h), with their web engine. It reads the application's context and
// requests from the socket it was started with, hands its pages' command calls back over
// it, and ends when the application closes its end.

namespace vm::shell {

// Arguments: --fd N, the socket; --name NAME, the application's name for the window
// system. Answers the process's exit code.
int run_window_process(int argc, char** argv);

} // namespace vm::shell
