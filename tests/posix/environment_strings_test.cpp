/*
 * Checks how platform::expand_environment_strings replaces the %NAME% parts of a text, by
 * comparing its results with a table of expected texts. The variables come from a fixed map
 * reached through a lookup callback, so the environment of the test run plays no part. A second
 * test counts the callback's calls to see that an empty name is not asked for.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/environment_strings.h"

namespace {

const std::map<std::string, std::string> environment = {
    {"GAMES", "D:\\Games"},
    {"EMPTY", ""},
    {"PERCENT", "%GAMES%"},
};

const char* lookup(const std::string& name) {
    const auto found = environment.find(name);
    // An unset name gives null and a set but empty one gives "": the %UNSET% and %EMPTY% cases
    // rest on this difference.
    return found == environment.end() ? nullptr : found->second.c_str();
}

TEST(EnvironmentStrings, ExpandsSetNamesAndKeepsTheRestAsWritten) {
    const struct {
        std::string text;
        std::string expanded;
    } cases[] = {
        {"", ""},
        {"D:\\Games", "D:\\Games"},
        {"%GAMES%", "D:\\Games"},
        {"%GAMES%\\ZORP", "D:\\Games\\ZORP"},
        {"%GAMES%%GAMES%", "D:\\GamesD:\\Games"},
        {"a%EMPTY%b", "ab"},
        {"%UNSET%\\ZORP", "%UNSET%\\ZORP"},
        {"%games%", "%games%"},                // names are looked up as written
        {"%UNSET%GAMES%", "%UNSETD:\\Games"},  // the closing % opens the next name
        {"%GAMES%UNSET%", "D:\\GamesUNSET%"},
        {"%PERCENT%", "%GAMES%"},  // a value is not expanded again
        {"100%", "100%"},
        {"%", "%"},
        {"%%", "%%"},
        {"%%GAMES%", "%D:\\Games"},
        {"%GAMES", "%GAMES"},
        {"50% of %GAMES%", "50% of D:\\Games"},  // " of " is no variable
    };
    for (const auto& c : cases) EXPECT_EQ(platform::expand_environment_strings(c.text, lookup), c.expanded) << c.text;
}

TEST(EnvironmentStrings, LooksUpNoEmptyName) {
    int lookups = 0;
    platform::expand_environment_strings("%%", [&](const std::string&) -> const char* {
        ++lookups;
        return "x";
    });
    EXPECT_EQ(lookups, 0);
}

}  // namespace
