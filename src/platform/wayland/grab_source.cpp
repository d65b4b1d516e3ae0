/*
 * Adapts ScreenGrab::start to the StartGrab signature: a failed start returns its error, otherwise
 * the grab becomes a type-erased handle.
 */
#include "platform/wayland/grab_source.h"

namespace vm::wayland {

StartGrab screencopy_grabs()
{
    return [](Connection& connection, std::string_view output, ScreenGrab::Done done) -> Result<GrabHandle> {
        return GrabHandle(TRY(ScreenGrab::start(connection, output, std::move(done))));
    };
}

} // namespace vm::wayland
