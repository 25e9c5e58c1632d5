// The Windows backend's held folders, under Wine: what a hold takes, and
// what a replacement in one leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;

// The temporary stream is destroyed at the end of the statement, so the file is written and closed
// before the caller goes on.
void put(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

class WindowsHeldFolders : public ::testing::Test {
protected:
    // Wipes the sandbox before building it, so a test may call this again between cases and start
    // from the same single installed icon.
    void SetUp() override {
        sandbox_ = fs::temp_directory_path() / "zorp-held";
        fs::remove_all(sandbox_);
        fs::create_directories(games());
        put(games() / "HI.ico", "installed icon");
    }
    void TearDown() override {
        // With an error code, a removal that fails does not throw out of the teardown.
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
        platform::HeldFolder folder;
        EXPECT_EQ(platform::hold_folder(c.path.string(), folder), c.expected);
        // The folder is fresh for each case, so it can be true only through this call.
        EXPECT_EQ(static_cast<bool>(folder), c.expected == platform::HoldResult::held);
    }
}

// A replacement either puts the whole new file in place or changes nothing,
// and leaves no temporary file either way; a temporary name someone else
// has taken is passed over, and what is there left alone.
TEST_F(WindowsHeldFolders, AReplacementIsWholeOrNothingAndLeavesNoTemporary) {
    // No terminating zero: sizeof is 3, and the file must read back as exactly "new".
    const unsigned char bytes[] = {'n', 'e', 'w'};
    const struct {
        const char* name;
        const char* file_name;
        bool hold;
        bool parent_moved;
        bool expected;
    } cases[] = {
        {"no folder held", "HI.ico", false, false, false},
        {"its first temporary name taken", "HI.ico", true, false, true},
        {"a path for a name", "sub\\HI.ico", true, false, false},
        {"a name ending in a dot", "HI.ico.", true, false, false},
        {"a folder its path no longer leads to", "HI.ico", true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The second case leaves "new" in HI.ico; without a reset the third, which expects
        // "installed icon", would fail. The folder and streams of the last round are out of scope
        // by now.
        SetUp();
        put(games() / "~I.ic0", "someone else's");
        platform::HeldFolder folder;
        if (c.hold) {
            ASSERT_EQ(platform::hold_folder(games().string(), folder), platform::HoldResult::held);
        }
        // Renamed after the hold, so the held folder now lies under "moved" and games() names
        // nothing.
        if (c.parent_moved) fs::rename(sandbox_ / "parent", sandbox_ / "moved");
        EXPECT_EQ(platform::replace_file(folder.get(), c.file_name, bytes, sizeof bytes), c.expected);
        const fs::path held = c.parent_moved ? sandbox_ / "moved" / "games" : games();
        std::ifstream icon(held / "HI.ico", std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string found((std::istreambuf_iterator<char>(icon)), std::istreambuf_iterator<char>());
        EXPECT_EQ(found, c.expected ? "new" : "installed icon");
        std::ifstream planted(held / "~I.ic0", std::ios::binary);
        const std::string left((std::istreambuf_iterator<char>(planted)), std::istreambuf_iterator<char>());
        EXPECT_EQ(left, "someone else's");
        // The two are HI.ico and the planted ~I.ic0; a leftover temporary file would make three.
        EXPECT_EQ(std::distance(fs::directory_iterator(held), fs::directory_iterator{}), 2) << "a file was left";
    }
}

}  // namespace
