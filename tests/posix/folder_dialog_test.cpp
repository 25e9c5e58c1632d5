/*
 * Checks platform::posix::tidy_absolute_path against a table of paths and their tidied forms:
 * repeated and trailing slashes and "." parts go, and ".." removes the part before it but stops at
 * the root. None of the paths is made on disk, as the result must depend on the text alone.
 */
#include <gtest/gtest.h>

#include <string>

#include "posix.h"

namespace {

TEST(PosixFolderDialog, TidiesAnAbsolutePathAsText) {
    const struct {
        std::string path;
        std::string tidy;
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/home/player", "/home/player"},
        {"/home/player/", "/home/player"},
        {"/home//player///Games", "/home/player/Games"},
        {"/home/./player/.", "/home/player"},
        {"/home/player/../other", "/home/other"},
        {"/home/player/Games/..", "/home/player"},
        {"/..", "/"},
        {"/../../Games", "/Games"},
        {"/a/b/../../..", "/"},
        {"/a/.../b", "/a/.../b"},  // more dots are a name
        {"/a/..b/.c/d..", "/a/..b/.c/d.."},
        {"/My Games/ ZORP ", "/My Games/ ZORP "},
        {"/home/j\xC3\xB6rg/Spiele/", "/home/j\xC3\xB6rg/Spiele"},
        {"/home/player/link/..", "/home/player"},  // links are not followed
    };
    for (const auto& c : cases) EXPECT_EQ(platform::posix::tidy_absolute_path(c.path), c.tidy) << c.path;
}

}  // namespace
