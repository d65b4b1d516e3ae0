#pragma once

// Where the program's own files are found, from its executable: a build tree keeps them
// beside it, an install under any prefix keeps them at the same place relative to it, and
// the configured install folder comes last.

#include <string>
#include <vector>

namespace vm::shell {

// The folders to look in, in order: this executable's own, joined with `beside` where
// given (a build tree's folder for the file); that folder joined with `relative`; and
// `installed`. A null `beside` is this executable's folder itself.
std::vector<std::string> program_folders(const char* beside, const char* relative, const char* installed);

} // namespace vm::shell
