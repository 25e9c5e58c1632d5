/*
 * Checks how the user's desktop folder is found, in two layers. The first tests give
 * desktop_in_user_dirs the text of a user-dirs.dirs file and a home as plain strings, touching
 * neither files nor the environment. The fixture's test runs the whole lookup, desktop_path, which
 * takes its input from environment variables and from a file on disk. There each row must set all
 * three variables and clear the folders of the row before, since both outlive a row. The
 * environment belongs to the whole process, so the fixture puts it back after the test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "posix.h"

namespace {

// The last usable assignment wins, and an unusable one is passed over without clearing what came
// before. The home is only text put in place of $HOME, so the folder need not exist.
TEST(PosixUserFolders, FindsTheDesktopInUserDirs) {
    const std::string home = "/home/player";
    // clang-format off
    const struct {
        std::string text;
        // Empty where the text names no usable desktop.
        std::string desktop;
    } cases[] = {
        {"", ""},
        // As xdg-user-dirs-update writes it.
        {"# This file is written by xdg-user-dirs-update\n"
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
         "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n",
         "/home/player/Desktop"},
        {"XDG_DESKTOP_DIR=\"$HOME/Bureau\"", "/home/player/Bureau"},  // no line end
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", "/home/player"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {" \tXDG_DESKTOP_DIR=\"$HOME/Indented\"\n", "/home/player/Indented"},
        {"XDG_DESKTOP_DIR=\"$HOME/Windows\"\r\n", "/home/player/Windows"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\" # comment\n", "/home/player/Schreibtisch"},
        {"XDG_DESKTOP_DIR=\"$HOME/My \\\"Desk\\\"\"\n", "/home/player/My \"Desk\""},
        {"XDG_DESKTOP_DIR=\"$HOME/back\\\\slash\"\n", "/home/player/back\\slash"},
        {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\nXDG_DESKTOP_DIR=\"/srv/last\"\n", "/srv/last"},
        // An assignment that names no usable folder leaves the earlier one.
        {"XDG_DESKTOP_DIR=\"/srv/first\"\nXDG_DESKTOP_DIR=\"Desktop\"\n", "/srv/first"},
        {"XDG_DESKTOP_DIR=\"Desktop\"\n", ""},
        {"XDG_DESKTOP_DIR=\"\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOMEWARD/Desktop\"\n", ""},
        {"XDG_DESKTOP_DIR=\"${HOME}/Desktop\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOME/Unclosed\n", ""},
        {"XDG_DESKTOP_DIR=/srv/unquoted\n", ""},
        {"XDG_DESKTOP_DIR = \"/srv/spaced\"\n", ""},
        {"#XDG_DESKTOP_DIR=\"/srv/commented\"\n", ""},
        {"XDG_DESKTOP_DIRS=\"/srv/other\"\n", ""},
        {"MY_XDG_DESKTOP_DIR=\"/srv/other\"\n", ""},
        {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", ""},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(platform::posix::desktop_in_user_dirs(c.text, home), c.desktop) << c.text;
}

// Without a home, a desktop named from $HOME is none: "$HOME/Desktop" is not
// /Desktop. An absolute one still counts.
TEST(PosixUserFolders, NamesNoDesktopFromHomeWithoutAHome) {
    // clang-format off
    const struct {
        std::string text;
        std::string desktop;
    } cases[] = {
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", ""},
        {"XDG_DESKTOP_DIR=\"$HOME\"\n", ""},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"XDG_DESKTOP_DIR=\"/srv/desk\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", "/srv/desk"},
    };
    // clang-format on
    for (const auto& c : cases) EXPECT_EQ(platform::posix::desktop_in_user_dirs(c.text, ""), c.desktop) << c.text;
}

// The environment variables the desktop is looked up in, set for one case
// and put back afterwards, in a sandbox folder that stands for $HOME.
class PosixDesktopFolder : public ::testing::Test {
protected:
    // Runs before the test changes a variable, so what is saved is the environment the test
    // program was started with.
    void SetUp() override {
        for (std::size_t i = 0; i < std::size(variables); ++i) {
            const char* value = ::getenv(variables[i]);
            // Copied, because the text getenv points to may change with a later setenv. A variable
            // that was not set is kept as nothing, apart from one set to an empty text, so that it
            // can be unset again.
            saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        char pattern[] = "/tmp/zorp-posix-tests-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        sandbox_ = pattern;
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(variables); ++i) set(variables[i], saved_[i]);
        // With an error code remove_all does not throw for a file it cannot delete, so clearing up
        // does not fail the test.
        std::error_code ignored;
        std::filesystem::remove_all(sandbox_, ignored);
    }

    // Nothing unsets the variable, while an empty text sets it to empty. The table needs both:
    // "empty home" is not the same case as "no home, no variable".
    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    // `text` as the user-dirs.dirs file in the folder `config`.
    static void write_user_dirs(const std::string& config, const std::string& text) {
        std::filesystem::create_directories(config);
        std::ofstream(config + "/user-dirs.dirs", std::ios::binary) << text;
    }

    static constexpr const char* variables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DESKTOP_DIR"};
    // Matched to `variables` by index, so a name added there needs one more place here.
    std::optional<std::string> saved_[3];
    std::string sandbox_;
};

// Pins the order of the sources: a usable XDG_DESKTOP_DIR, then user-dirs.dirs, then Desktop in
// the home. A relative value counts as not set, so the lookup goes on to the next source.
TEST_F(PosixDesktopFolder, TakesTheVariableThenUserDirsThenHomeDesktop) {
    // "~" in a case stands for the sandbox.
    // clang-format off
    const struct {
        const char* name;
        std::optional<std::string> home;
        // An absolute value is the only place looked in, even if ~/.config has a file. Empty or
        // relative, it gives way to ~/.config.
        std::optional<std::string> config_home;
        // The length is checked as well: "/" and 258 letters, 259 characters in all, is accepted,
        // while one letter more gives no desktop, without falling back to ~/Desktop.
        std::optional<std::string> desktop_variable;
        std::optional<std::string> user_dirs_folder;  // where user-dirs.dirs is written
        // The row with the file too large puts a good assignment first and 64 * 1024 "#" after it.
        // The result is still ~/Desktop, so such a file is left out as a whole, not read up to a
        // limit.
        std::string user_dirs;
        std::optional<std::string> desktop;  // nothing: no desktop
    } cases[] = {
        {"home alone", "~", {}, {}, {}, "", "~/Desktop"},
        {"empty config home", "~", "", {}, {}, "", "~/Desktop"},
        {"user-dirs in ~/.config", "~", {}, {}, "~/.config", "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n", "~/Bureau"},
        {"user-dirs in XDG_CONFIG_HOME", "~", "~/conf", {}, "~/conf", "XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"~/.config is not read when XDG_CONFIG_HOME is set", "~", "~/conf", {}, "~/.config",
         "XDG_DESKTOP_DIR=\"/srv/desk\"\n", "~/Desktop"},
        {"relative XDG_CONFIG_HOME is ignored", "~", "conf", {}, "~/.config", "XDG_DESKTOP_DIR=\"/srv/desk\"\n",
         "/srv/desk"},
        {"user-dirs without a desktop", "~", {}, {}, "~/.config", "XDG_MUSIC_DIR=\"$HOME/Music\"\n", "~/Desktop"},
        {"user-dirs too large", "~", {}, {}, "~/.config",
         "XDG_DESKTOP_DIR=\"/srv/desk\"\n" + std::string(64 * 1024, '#'), "~/Desktop"},
        {"variable before user-dirs", "~", {}, "/srv/variable", "~/.config", "XDG_DESKTOP_DIR=\"/srv/desk\"\n",
         "/srv/variable"},
        {"relative variable is ignored", "~", {}, "Desktop", {}, "", "~/Desktop"},
        {"variable without a home", {}, {}, "/srv/variable", {}, "", "/srv/variable"},
        {"trailing separators go", "~", {}, "/srv/desk///", {}, "", "/srv/desk"},
        {"the root stays", "~", {}, "///", {}, "", "/"},
        {"longest that fits", "~", {}, "/" + std::string(258, 'd'), {}, "", "/" + std::string(258, 'd')},
        {"too long", "~", {}, "/" + std::string(259, 'd'), {}, "", {}},
        {"no home, no variable", {}, {}, {}, {}, "", {}},
        {"no home, user-dirs from $HOME", {}, "~/conf", {}, "~/conf", "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", {}},
        {"relative home, user-dirs from $HOME", "home", "~/conf", {}, "~/conf",
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", {}},
        {"no home, absolute user-dirs", {}, "~/conf", {}, "~/conf", "XDG_DESKTOP_DIR=\"/srv/desk\"\n", "/srv/desk"},
        {"empty home", "", {}, {}, {}, "", {}},
    };
    // clang-format on
    const auto in_sandbox = [&](std::optional<std::string> value) {
        // Replaces a leading "~" only: with a sandbox /tmp/x, "~/conf" becomes /tmp/x/conf, while
        // "/srv/desk", "conf", an empty text and nothing stay as they are. The same function
        // serves the input and the expected path.
        if (value && value->compare(0, 1, "~") == 0) value = sandbox_ + value->substr(1);
        return value;
    };
    for (const auto& c : cases) {
        // These are the two folders the rows write to. A user-dirs.dirs left from an earlier row
        // would otherwise answer for a later one, such as "user-dirs in ~/.config" for the row
        // after it.
        std::filesystem::remove_all(sandbox_ + "/.config");
        std::filesystem::remove_all(sandbox_ + "/conf");
        // Written where the row says, even if the lookup should not read it there; that is how the
        // rows about ignored files work.
        if (c.user_dirs_folder) write_user_dirs(*in_sandbox(c.user_dirs_folder), c.user_dirs);
        set("HOME", in_sandbox(c.home));
        set("XDG_CONFIG_HOME", in_sandbox(c.config_home));
        set("XDG_DESKTOP_DIR", in_sandbox(c.desktop_variable));

        const std::string path = platform::posix::desktop_path();
        EXPECT_EQ(!path.empty(), c.desktop.has_value()) << c.name;
        // Both must be there before they are compared, since an empty optional may not be
        // dereferenced. A mismatch between them has already been reported by the check above.
        if (!path.empty() && c.desktop) {
            EXPECT_EQ(path, *in_sandbox(c.desktop)) << c.name;
        }
    }
}

}  // namespace
