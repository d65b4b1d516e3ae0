/*
 * Routes X errors through one process-wide handler to a stack of traps linked by m_outer. The
 * outermost trap installs the handler and puts the previous one back, so traps must end in reverse
 * order of creation. Request serials decide which trap an error belongs to.
 */
#include "platform/x11/error_trap.h"

namespace vm::x11 {

namespace {

ErrorTrap* s_innermost = nullptr;
XErrorHandler s_previous_handler = nullptr;

} // namespace

ErrorTrap::ErrorTrap(Display* display)
    : m_display(display), m_first_serial(NextRequest(display)), m_outer(s_innermost)
{
    if (!m_outer)
        s_previous_handler = XSetErrorHandler(&ErrorTrap::handle);
    s_innermost = this;
}

ErrorTrap::~ErrorTrap()
{
    // Errors still on their way would otherwise reach the previous handler.
    if (NextRequest(m_display) - 1 > LastKnownRequestProcessed(m_display))
        XSync(m_display, False);
    s_innermost = m_outer;
    if (!m_outer)
        XSetErrorHandler(s_previous_handler);
}

int ErrorTrap::sync()
{
    XSync(m_display, False);
    return m_error;
}

int ErrorTrap::handle(Display* display, XErrorEvent* event)
{
    for (auto* trap = s_innermost; trap; trap = trap->m_outer) {
        // With an outer trap starting at serial 100 and an inner one at 120, an error for request
        // 110 passes the inner and lands in the outer.
        if (trap->m_display == display && event->serial >= trap->m_first_serial) {
            if (trap->m_error == 0)
                trap->m_error = event->error_code;
            return 0;
        }
    }
    return s_previous_handler ? s_previous_handler(display, event) : 0;
}

} // namespace vm::x11
