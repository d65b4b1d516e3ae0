#pragma once

// The user's Pictures folder: the XDG user directory for pictures where one is configured
// (XDG_PICTURES_DIR in user-dirs.dirs), otherwise "Pictures" in the home folder, as file
// managers do. Read afresh on every call, so that a change of the configuration counts.

#include <optional>
#include <string>

namespace vm::gtk {

// From the environment ($HOME, else the password database; $XDG_CONFIG_HOME). None when
// there is no home folder and no absolute configured folder.
std::optional<std::string> pictures_folder();

// The same rule with its inputs given: the home folder and $XDG_CONFIG_HOME, each none
// when unknown or unset.
std::optional<std::string> pictures_folder_in(const std::optional<std::string>& home,
                                              const std::optional<std::string>& config_home);

} // namespace vm::gtk
