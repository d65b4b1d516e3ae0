#pragma once

#include "base/result.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vm::shell {

// One page compiled into the executable, Brotli-compressed.
struct EmbeddedPage {
    std::string_view key; // "/select.html"
    const unsigned char* data;
    size_t size;
    size_t plain_size;
};

// The fixed table of pages, looked up by exact key.
struct PageTable {
    const EmbeddedPage* pages = nullptr;
    size_t count = 0;

    const EmbeddedPage* find(std::string_view key) const;

    // The page's key for the path of an address: the path with exactly one leading "/".
    static std::string key_for_path(std::string_view path);

    // The page's plain bytes, or an error for a key that is not in the table.
    Result<std::string> load(std::string_view key) const;
};

} // namespace vm::shell
