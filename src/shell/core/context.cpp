/*
 * Parses a semantic version strictly, refusing it with a reason at the first part that breaks the
 * grammar. The text is cut from its right end: build metadata, then pre-release, then the three
 * numbers.
 */
#include "shell/core/context.h"

#include <charconv>

namespace vm::shell {

static bool is_identifier_list(std::string_view text, bool numeric_no_leading_zero)
{
    if (text.empty())
        return false;
    size_t start = 0;
    // Running once more when start equals the size catches a trailing dot: "a." leaves an empty
    // last part, which is refused.
    while (start <= text.size()) {
        size_t end = text.find('.', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto part = text.substr(start, end - start);
        if (part.empty())
            return false;
        bool all_digits = true;
        for (char c : part) {
            bool alnum =
                (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!alnum)
                return false;
            all_digits = all_digits && c >= '0' && c <= '9';
        }
        // Only a purely numeric part is held to this: "01" fails, while "0" and "01a" pass.
        if (numeric_no_leading_zero && all_digits && part.size() > 1 && part[0] == '0')
            return false;
        start = end + 1;
    }
    return true;
}

Result<Version> parse_version(std::string_view text)
{
    auto bad = [&](const char* why) {
        return Error::from("invalid version \"" + std::string(text) + "\": " + why);
    };
    Version version;
    std::string_view core = text;
    // The build goes first because it may hold dashes itself: in "1.2.3+a-b" the dash starts no
    // pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        version.build = std::string(core.substr(plus + 1));
        if (!is_identifier_list(version.build, false))
            return bad("invalid build metadata");
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        version.pre_release = std::string(core.substr(dash + 1));
        if (!is_identifier_list(version.pre_release, true))
            return bad("invalid pre-release");
        core = core.substr(0, dash);
    }
    unsigned* parts[] = {&version.major, &version.minor, &version.patch};
    for (int i = 0; i < 3; ++i) {
        size_t end = i < 2 ? core.find('.') : core.size();
        if (end == std::string_view::npos)
            return bad("expected major.minor.patch");
        auto number = core.substr(0, end);
        if (number.empty() || (number.size() > 1 && number[0] == '0'))
            return bad("invalid number");
        auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
        if (ec != std::errc() || ptr != number.data() + number.size())
            return bad("invalid number");
        core = i < 2 ? core.substr(end + 1) : std::string_view();
    }
    return version;
}

} // namespace vm::shell
