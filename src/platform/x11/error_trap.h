#pragma once

#include <X11/Xlib.h>

namespace vm::x11 {

// Collects the X errors of the requests made while it lives instead of letting the
// process-wide handler (GDK's aborts) see them. Errors of requests made before it was
// created still go to that handler. Main thread only; traps nest.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display*);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Waits until the server has handled every request made so far and answers the error
    // code of the first one that failed, or 0 (Success).
    int sync();

  private:
    static int handle(Display*, XErrorEvent*);

    Display* m_display;
    unsigned long m_first_serial;
    int m_error = 0;
    ErrorTrap* m_outer;
};

} // namespace vm::x11
