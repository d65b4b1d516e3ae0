#pragma once

// Saving a picture so that none is ever lost: the bytes reach the disk in full before they
// get a picture's name, and a picture saved earlier is never replaced. Plain POSIX, so
// that every failure can be provoked in a test folder.

#include "base/result.h"

#include <cstdint>
#include <span>
#include <string>

namespace vm {

// The system's message for an error number, then its number: "Permission denied (os error 13)".
std::string os_error_text(int code);

// Creates the folder and any missing parents. A folder that exists already is fine.
Result<void> create_folder_all(const std::string& path);

// "Vellumark-<seconds>.png" for the first picture of a second, then "Vellumark-<seconds>-2.png", ...
std::string picture_file_name(uint64_t seconds, unsigned ordinal = 1);

// How a finished temporary file gets its name. Each file system supports some of these;
// saving starts with the first and falls back along this order. Tests start further down
// to reach the fallbacks.
enum class PlaceMethod {
    UnnamedTemporary, // O_TMPFILE, then linked into the folder: a crash leaves nothing behind
    RenameNoReplace,  // a hidden temporary file renamed with RENAME_NOREPLACE
    HardLink,         // a hidden temporary file linked under the name, then removed
};

// Whether the regular file at `path` holds exactly `bytes` (its size is compared first).
bool file_holds(const std::string& path, std::span<const uint8_t> bytes);

// Saves `bytes` as a new picture in `folder` (which must exist) under the first free name
// for `seconds`, and answers the picture's full path. A name that already holds exactly
// these bytes is answered as it is, so one picture copied twice in a second is saved once;
// a name that holds anything else is left alone and the next one is tried. Errors are the
// system's texts; after an error no file of this call remains.
Result<std::string> save_new_picture(const std::string& folder, uint64_t seconds,
                                     std::span<const uint8_t> bytes,
                                     PlaceMethod first = PlaceMethod::UnnamedTemporary);

} // namespace vm
