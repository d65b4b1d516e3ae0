/*
 * Finds pages by a linear scan for an exact key and unpacks them on request, using the plain size
 * stored with the entry.
 */
#include "shell/core/page_table.h"

#include "codec/brotli.h"

namespace vm::shell {

const EmbeddedPage* PageTable::find(std::string_view key) const
{
    for (size_t i = 0; i < count; ++i) {
        if (pages[i].key == key)
            return &pages[i];
    }
    return nullptr;
}

std::string PageTable::key_for_path(std::string_view path)
{
    // `//a.html` and `a.html` both become `/a.html`; an empty path becomes `/`.
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    return "/" + std::string(path);
}

Result<std::string> PageTable::load(std::string_view key) const
{
    auto* page = find(key);
    if (!page)
        return Error::from("no page " + std::string(key));
    return codec::brotli_decompress({page->data, page->size}, page->plain_size);
}

} // namespace vm::shell
