#include "pump.h"

#include <glib.h>

namespace vm::test {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Wake at least every 10 ms so that the deadline is noticed on a quiet loop.
        g_timeout_add(
            10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        g_main_context_iteration(nullptr, TRUE);
    }
    return true;
}

} // namespace vm::test
