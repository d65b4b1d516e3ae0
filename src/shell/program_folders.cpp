/*
 * Builds an ordered list of candidate folders from the running executable's path without checking
 * that they exist, so a caller tests each in turn.
 */
#include "shell/program_folders.h"

#include <glib.h>

namespace vm::shell {

std::vector<std::string> program_folders(const char* beside, const char* relative, const char* installed)
{
    std::vector<std::string> folders;
    // When the link can't be read, `installed` is the sole entry.
    if (char* self = g_file_read_link("/proc/self/exe", nullptr)) {
        char* folder = g_path_get_dirname(self);
        folders.push_back(beside ? std::string(folder) + "/" + beside : std::string(folder));
        folders.push_back(std::string(folder) + "/" + relative);
        g_free(folder);
        g_free(self);
    }
    folders.emplace_back(installed);
    return folders;
}

} // namespace vm::shell
