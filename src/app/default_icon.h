#pragma once

// The default window icon, which the tray icon also shows: icons/32x32.png as 32 x 32
// pixels of 8-bit RGBA with straight alpha, rows from the top. scripts/make-icons
// writes default_icon.cpp from the same picture.
extern const unsigned char vellumark_default_icon_rgba[4096];
