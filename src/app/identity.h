#pragma once

#include "shell/core/context.h"

namespace vm {

inline constexpr const char* product_name = "Vellumark";
inline constexpr const char* package_name = "vellumark";
inline constexpr const char* version_text = "0.1.0";
inline constexpr const char* app_identifier = "org.vellumark.Vellumark";

// What the pages of the selection and card windows may ask of the shell.
shell::PermissionSet page_permissions();

// Identity, default window icon, page table and permissions, as compiled in.
Result<shell::Context> make_context();

} // namespace vm
