#pragma once

// The generated layer-shell header names an argument `namespace`, a C++ keyword; it is
// renamed while that header alone is read (what it includes is read before, untouched).
// Include this instead of the generated header.

#include <stddef.h>
#include <stdint.h>
#include <wayland-client.h>

#define namespace namespace_
#include "wayland/wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
