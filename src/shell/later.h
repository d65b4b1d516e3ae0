#pragma once

// Work for a later turn of the main loop, on an object that may be gone by then: the
// object hands out a weak pointer to itself (a shared_ptr<T*> it resets when it goes),
// and the work runs only if that still holds.

#include <functional>
#include <glib.h>
#include <memory>

namespace vm::shell {

template <typename T> void run_later(std::weak_ptr<T*> target, std::function<void(T&)> work)
{
    struct Queued {
        std::weak_ptr<T*> target;
        std::function<void(T&)> work;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
            auto* queued = static_cast<Queued*>(data);
            if (auto target = queued->target.lock())
                queued->work(**target);
            return G_SOURCE_REMOVE;
        },
        new Queued{std::move(target), std::move(work)},
        [](gpointer data) { delete static_cast<Queued*>(data); });
}

} // namespace vm::shell
