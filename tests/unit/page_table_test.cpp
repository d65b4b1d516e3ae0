/*
 * Checks the table of pages built into the program against the source files in VM_PAGES_DIR. A
 * page is looked up by a key made from its file name, and load has to give back the source's bytes
 * from an entry that is smaller than they are. Near misses of a key and storage that can't be
 * unpacked have to come out as errors.
 */
#include "shell/core/page_table.h"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

extern const vm::shell::PageTable vellumark_pages;

// A file that can't be opened gives an empty string, which the caller has to rule out.
static std::string read_source(const std::string& name)
{
    std::ifstream in(std::string(VM_PAGES_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(PageTable, ServesEachPageByteForByteUnderItsKey)
{
    for (const char* name : {"select.html", "card.html"}) {
        auto source = read_source(name);
        ASSERT_FALSE(source.empty()) << name;
        auto key = vm::shell::PageTable::key_for_path(name);
        EXPECT_EQ(key, std::string("/") + name);
        auto* entry = vellumark_pages.find(key);
        ASSERT_NE(entry, nullptr);
        EXPECT_LT(entry->size, source.size()) << "stored compressed";
        auto page = vellumark_pages.load(key);
        ASSERT_FALSE(page.is_error()) << page.error().text;
        EXPECT_EQ(page.value(), source) << name;
    }
}

TEST(PageTable, LooksUpExactKeysOnly)
{
    EXPECT_EQ(vm::shell::PageTable::key_for_path("/card.html"), "/card.html");
    for (const char* key : {"card.html", "/Card.html", "/card.htm", "/card.html/", "/../card.html", "", "/"})
        EXPECT_TRUE(vellumark_pages.load(key).is_error()) << key;
}

TEST(PageTable, RefusesDamagedStorage)
{
    const unsigned char garbage[] = {1, 2, 3, 4, 5};
    vm::shell::EmbeddedPage pages[] = {{"/bad.html", garbage, sizeof garbage, 10}};
    vm::shell::PageTable table{pages, 1};
    EXPECT_TRUE(table.load("/bad.html").is_error());
}
