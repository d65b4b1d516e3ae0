#pragma once

// Everything the shell needs to know about the application, fixed at build time and
// handed over once at start-up.

#include "shell/core/page_table.h"
#include "shell/core/permissions.h"

#include <cstdint>
#include <span>
#include <string>

namespace vm::shell {

struct Version {
    unsigned major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
};

// Semantic versioning 2.0.0.
Result<Version> parse_version(std::string_view text);

struct Identity {
    std::string product_name; // "Vellumark"
    std::string package_name; // "vellumark"
    Version version;
    std::string identifier; // reverse-domain, three parts
};

struct Icon {
    unsigned width = 0, height = 0;
    std::span<const uint8_t> rgba; // width * height * 4 bytes, straight alpha
};

struct Context {
    Identity identity;
    Icon default_window_icon;
    const PageTable* pages = nullptr;
    PermissionSet permissions;
};

} // namespace vm::shell
