// What crosses between the pages, the application and its window process, under a
// locale that writes numbers with a decimal comma. GTK switches every process to the
// user's locale as it starts; this test does the same with the locale the test set-up
// generated (LC_ALL=de_DE.UTF-8, LOCPATH).

#include "shell/core/command.h"
#include "shell/core/json.h"
#include "shell/core/window_protocol.h"
#include "shell/window_host.h"

#include <clocale>
#include <cstdio>
#include <gtest/gtest.h>

using namespace vm;

namespace {

class DecimalComma : public ::testing::Test {
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr)
            << "the locale in LC_ALL is not available (see LOCPATH)";
        // Proof that the locale is in force: the C library writes a comma now.
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 432.5);
        ASSERT_STREQ(text, "432,5");
    }
};

TEST_F(DecimalComma, NumbersAreWrittenAndReadWithAPoint)
{
    json::Value value = json::Object{{"w", 432.5}, {"h", 0.1}, {"n", -1.5e-8}};
    EXPECT_EQ(json::serialize(value), R"({"w":432.5,"h":0.1,"n":-1.5e-8})");
    auto back = json::parse(R"({"w":412.5,"h":2.5e1})");
    ASSERT_FALSE(back.is_error()) << back.error().text;
    EXPECT_EQ(back.value().find("w")->as_number(), 412.5);
    EXPECT_EQ(back.value().find("h")->as_number(), 25.0);
    EXPECT_EQ(json::describe(json::Value(432.5)), "floating point `432.5`");
}

TEST_F(DecimalComma, FractionalArgumentsReachTheCommand)
{
    std::vector<shell::ArgRule> open_card = {
        {"png", shell::ArgKind::String}, {"w", shell::ArgKind::Number}, {"h", shell::ArgKind::Number}};
    auto checked = shell::check_args("open_card", open_card,
                                     json::parse(R"({"png":"x","w":412.5,"h":0.75})").release_value());
    ASSERT_FALSE(checked.is_error()) << checked.error().text;
    EXPECT_EQ(checked.value().number("w"), 412.5);
    EXPECT_EQ(checked.value().number("h"), 0.75);
}

TEST_F(DecimalComma, AFractionalWindowSizeCrossesToTheWindowProcess)
{
    shell::WindowOptions card;
    card.label = "card";
    card.page = "card.html";
    card.inner_size = {{432.5, 222.25}};
    auto frame =
        shell::encode_frame(json::Object{{"do", "create"}, {"options", shell::encode_options(card)}});
    shell::FrameReader reader;
    reader.feed(frame.data(), frame.size());
    auto read = reader.next();
    ASSERT_FALSE(read.is_error()) << read.error().text;
    ASSERT_TRUE(read.value());
    auto options = shell::decode_options(*read.value()->header.find("options"));
    ASSERT_FALSE(options.is_error()) << options.error().text;
    EXPECT_EQ(options.value().inner_size, card.inner_size);
}

} // namespace
