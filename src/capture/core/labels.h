#pragma once

// The labels of the capture's two windows, by which the application finds them and the
// permissions name them.

namespace vm {

inline constexpr const char* select_label = "select";
inline constexpr const char* card_label = "card";

} // namespace vm
