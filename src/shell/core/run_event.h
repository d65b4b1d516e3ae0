#pragma once

#include <optional>

namespace vm::shell {

enum class RunEventKind { Ready, ExitRequested, Exit };

// One event of the loop as the run callback sees it.
class RunEvent {
  public:
    RunEvent(RunEventKind kind, std::optional<int> code = {}) : m_kind(kind), m_code(code) {}

    RunEventKind kind() const { return m_kind; }
    // For ExitRequested and Exit: the exit code, if any.
    std::optional<int> code() const { return m_code; }
    // For ExitRequested: keeps the loop running.
    void prevent_exit() { m_prevented = true; }
    bool exit_prevented() const { return m_prevented; }

  private:
    RunEventKind m_kind;
    std::optional<int> m_code;
    bool m_prevented = false;
};

// The veto rule of a tray program: an exit request without a code (the last window
// closed) is prevented; one with a code goes ahead.
void keep_running_without_windows(RunEvent&);

} // namespace vm::shell
