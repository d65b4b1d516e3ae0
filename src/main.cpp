// `vellumark`, the command that users and desktops start. `vellumark --capture`, which a
// desktop's own shortcut runs, makes its call on the session bus right here with nothing
// loaded but GIO: the frozen screen comes that much sooner after the key. Everything else
// is the application itself, which takes this process over.

#include "remote/remote_client.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <glib.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const char* application = "vellumark-tray";

// Beside this file (the build folder, or a copy), else where it is installed relative to
// this file (an installation moved elsewhere as a whole), else where it was installed.
std::string application_program()
{
    if (char* self = g_file_read_link("/proc/self/exe", nullptr)) {
        char* dirname = g_path_get_dirname(self);
        std::string const folder = dirname;
        g_free(dirname);
        g_free(self);
        for (auto candidate :
             {folder + "/" + application, folder + "/" VM_APPLICATION_RELATIVE "/" + application}) {
            if (g_file_test(candidate.c_str(), G_FILE_TEST_IS_EXECUTABLE))
                return candidate;
        }
    }
    return std::string(VM_APPLICATION_DIR) + "/" + application;
}

} // namespace

int main(int argc, char** argv)
{
    // Only the plain call goes the short way; with other options the application reads
    // them all, in their order, as it always has.
    if (argc == 2 && std::strcmp(argv[1], "--capture") == 0) {
        vm::pin_session_bus_address();
        auto requested = vm::request_remote_capture();
        if (requested.is_error()) {
            std::fprintf(stderr, "vellumark: %s\n", requested.error().text.c_str());
            return 1;
        }
        return 0;
    }
    std::string const program = application_program();
    execv(program.c_str(), argv);
    std::fprintf(stderr, "vellumark: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}
