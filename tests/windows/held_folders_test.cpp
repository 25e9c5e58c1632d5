// The Windows backend's held folders, under Wine: what a hold takes, and
// that a file handle is handed on only when a file was made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the data is on disk before the
// function returns. A failed open goes unreported.
void put(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// Gives each test a fresh tree, parent/games holding HI.ico. The extra parent level lets a test
// rename what lies above the games folder without renaming that folder itself.
class WindowsHeldFolders : public ::testing::Test {
protected:
    void SetUp() override {
        sandbox_ = fs::temp_directory_path() / "zorp-held";
        // Clears what an interrupted run left behind, and also what an earlier case made, since
        // one test calls SetUp again for each of its cases.
        fs::remove_all(sandbox_);
        fs::create_directories(games());
        put(games() / "HI.ico", "installed icon");
    }
    void TearDown() override {
        // With an error code the removal does not throw, so a failed cleanup does not fail the
        // test.
        std::error_code ignored;
        fs::remove_all(sandbox_, ignored);
    }

    fs::path games() const { return sandbox_ / "parent" / "games"; }

    fs::path sandbox_;
};

TEST_F(WindowsHeldFolders, HoldsOnlyAFolder) {
    const struct {
        const char* name;
        fs::path path;
        platform::HoldResult expected;
    } cases[] = {
        {"a folder", games(), platform::HoldResult::held},
        {"nothing", sandbox_ / "missing", platform::HoldResult::absent},
        {"a file", games() / "HI.ico", platform::HoldResult::absent},
        {"a file named as a folder", (games() / "HI.ico").string() + "\\", platform::HoldResult::absent},
        {"below a file", games() / "HI.ico" / "games", platform::HoldResult::absent},
        {"a name the system would read as another", games().string() + ".", platform::HoldResult::absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop, so that a hold taken by one case cannot pass for the result of
        // the next.
        platform::HeldFolder folder;
        EXPECT_EQ(platform::hold_folder(c.path.string(), folder), c.expected);
        EXPECT_EQ(static_cast<bool>(folder), c.expected == platform::HoldResult::held);
    }
}

// The caller closes what it is handed, so a handle handed on by a creation
// that made nothing would close one of the process's own, or none at all.
TEST_F(WindowsHeldFolders, ACreationThatMakesNoFileHandsNoHandleOn) {
    // A marker value: finding it unchanged after a call shows that the call did not write to its
    // output argument.
    const platform::FileHandle untouched = 0x7777;
    const struct {
        const char* name;
        const char* file_name;
        bool hold;
        bool parent_moved;
        platform::CreateResult expected;
    } cases[] = {
        {"no folder held", "~I.ic0", false, false, platform::CreateResult::failed},
        {"a name taken", "HI.ico", true, false, platform::CreateResult::name_taken},
        {"a path for a name", "sub\\~I.ic0", true, false, platform::CreateResult::failed},
        {"a name ending in a dot", "~I.ic0.", true, false, platform::CreateResult::failed},
        {"a folder its path no longer leads to", "~I.ic0", true, true, platform::CreateResult::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        platform::HeldFolder folder;
        if (c.hold) {
            // Stops the test if the hold fails; otherwise a case expecting failed could pass
            // merely because no folder was held.
            ASSERT_EQ(platform::hold_folder(games().string(), folder), platform::HoldResult::held);
        }
        // Done after the hold: the held folder now lies under moved/games, and parent/games leads
        // nowhere.
        if (c.parent_moved) fs::rename(sandbox_ / "parent", sandbox_ / "moved");
        platform::FileHandle file = untouched;
        EXPECT_EQ(platform::create_temporary_file(folder.get(), c.file_name, file), c.expected);
        EXPECT_EQ(file, untouched);
    }
    // The last case moved parent away, so the tree is rebuilt. Creating "~I.ic0" here shows that
    // the name itself did not cause the failures above.
    SetUp();
    platform::HeldFolder folder;
    ASSERT_EQ(platform::hold_folder(games().string(), folder), platform::HoldResult::held);
    platform::FileHandle file = untouched;
    ASSERT_EQ(platform::create_temporary_file(folder.get(), "~I.ic0", file), platform::CreateResult::created);
    EXPECT_NE(file, untouched);
    platform::discard_file(file, folder.get(), "~I.ic0");
    EXPECT_FALSE(fs::exists(games() / "~I.ic0"));
}

}  // namespace
