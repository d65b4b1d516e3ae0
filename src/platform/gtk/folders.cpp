/*
 * Finds the Pictures folder by scanning user-dirs.dirs and falls back to "Pictures" under the home
 * folder. pictures_folder collects the inputs from the environment and passes them to
 * pictures_folder_in, which picks the configuration folder and gives each line of the file to
 * pictures_entry. The parsing helpers cut what they have read off the front of a string_view, so
 * the view itself is the reading position.
 */
#include "platform/gtk/folders.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vm::gtk {

namespace {

std::optional<std::string> non_empty(const char* value)
{
    if (!value || !*value)
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> home_folder()
{
    if (auto home = non_empty(std::getenv("HOME")))
        return home;
    // sysconf answers -1 when the system names no limit, hence the fallback size.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return std::nullopt;
    // pw_dir points into `buffer`, so the string has to be copied before this function returns.
    return non_empty(found->pw_dir);
}

void skip_blanks(std::string_view& text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
}

bool take(std::string_view& text, std::string_view prefix)
{
    if (!text.starts_with(prefix))
        return false;
    text.remove_prefix(prefix.size());
    return true;
}

// One line of user-dirs.dirs, in the shell form that xdg-user-dirs writes:
// XDG_PICTURES_DIR="$HOME/Pictures" or an absolute path in quotes, with backslash escapes.
std::optional<std::string> pictures_entry(std::string_view line, const std::optional<std::string>& home)
{
    skip_blanks(line);
    if (!take(line, "XDG_PICTURES_DIR"))
        return std::nullopt;
    skip_blanks(line);
    // A longer name that merely begins the same way, such as XDG_PICTURES_DIRS, is turned away
    // here.
    if (!take(line, "="))
        return std::nullopt;
    skip_blanks(line);
    if (!take(line, "\""))
        return std::nullopt;

    std::string folder;
    if (take(line, "$HOME")) {
        // "$HOMEPAGE/x" must not count as $HOME followed by "PAGE/x".
        if (!home || !(line.starts_with('/') || line.starts_with('"')))
            return std::nullopt;
        folder = *home;
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    while (!line.empty() && line.front() != '"') {
        // Dropping the backslash first makes the next character literal, so \" does not end the
        // path.
        if (line.front() == '\\' && line.size() > 1)
            line.remove_prefix(1);
        folder += line.front();
        line.remove_prefix(1);
    }
    // "/data//" becomes "/data", while "/" alone stays.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

} // namespace

std::optional<std::string> pictures_folder_in(const std::optional<std::string>& home,
                                              const std::optional<std::string>& config_home)
{
    std::optional<std::string> config;
    // A relative $XDG_CONFIG_HOME is ignored, as if it were unset.
    if (config_home && config_home->starts_with('/'))
        config = *config_home;
    else if (home)
        config = *home + "/.config";

    std::optional<std::string> configured;
    if (config) {
        std::ifstream dirs(*config + "/user-dirs.dirs");
        // The last entry counts, as for the shell that the file is written for.
        for (std::string line; std::getline(dirs, line);) {
            if (auto folder = pictures_entry(line, home))
                configured = folder;
        }
    }
    if (configured)
        return configured;
    if (home)
        return *home + "/Pictures";
    return std::nullopt;
}

std::optional<std::string> pictures_folder()
{
    return pictures_folder_in(home_folder(), non_empty(std::getenv("XDG_CONFIG_HOME")));
}

} // namespace vm::gtk
