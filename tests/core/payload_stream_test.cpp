#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "footprint/payload_stream.h"
#include "platform/temporary_names.h"

namespace {

// Tests are classes derived from this fixture, so a bare PayloadStream in them means the fixture;
// the stream under test needs its namespace.
class PayloadStream : public FakeWorld {
protected:
    void SetUp() override {
        FakeWorld::SetUp();
        games.reset();
        // A failure here keeps the test body from running when gtest calls SetUp, but in the loops
        // that call it by hand it only returns from SetUp.
        ASSERT_EQ(platform::hold_folder("D:\\Games", games), platform::HoldResult::held);
    }
    void TearDown() override { games.reset(); }

    platform::HeldFolder games;
};

TEST_F(PayloadStream, TemporaryNamesStayBesideTheTargetAndNoLonger) {
    const struct {
        std::string target;
        unsigned attempt;
        std::string expected;
    } cases[] = {
        {"ZORP2.2.exe", 0, "~ORP2.2.ex0"},
        {"ZORP2.2.exe", 42, "~ORP2.2.e42"},
        {"HI.ico", 999, "~I.999"},
        {"HI.ico", 7, "~I.ic7"},
        {"ZORP(v2.2).lnk", 0, "~ORP(v2.2).ln0"},
        {"a", 0, ""},   // no room for a mark and a number
        {"~0", 0, ""},  // would be the target itself
        {"ab", 10, ""},
        {"", 0, ""},
    };
    // The mark replaces the first character and the number the last ones: "ZORP2.2.exe" at 42
    // loses "Z" and "xe" and becomes "~ORP2.2.e42". "ab" at 10 would need three characters, so the
    // answer is empty.
    for (const auto& c : cases) {
        const auto name = platform::temporary_name_for(c.target, c.attempt);
        EXPECT_EQ(name, c.expected) << c.target << " #" << c.attempt;
        EXPECT_LE(name.size(), c.target.size());
    }
}

// The open only remembers the folder and the name: a folder not held fails
// at the write, which makes the file.
TEST_F(PayloadStream, AFailedWriteSetsTheErrorAndTheNextOpenClearsIt) {
    footprint::PayloadStream stream;
    const unsigned char bytes[] = {1, 2, 3};

    stream.open(platform::no_folder, "ZORP2.2.exe");
    stream.write(bytes, sizeof bytes);
    EXPECT_FALSE(stream.good());
    stream.close();
    EXPECT_FALSE(stream.good());
    EXPECT_TRUE(world().files.empty());

    stream.open(games.get(), "HI.ico");
    EXPECT_TRUE(stream.good());
    stream.write(bytes, sizeof bytes);
    stream.close();
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(world().files.at("D:\\Games\\HI.ico").data, std::string("\1\2\3"));
    EXPECT_EQ(world().files.size(), 1u);
}

TEST_F(PayloadStream, AFailedCloseKeepsTheOldFileAndLeavesNoTemporary) {
    world().files["D:\\Games\\HI.ico"].data = "old";
    world().fail_close = true;
    footprint::PayloadStream stream;
    const unsigned char bytes[] = {1, 2, 3};
    stream.open(games.get(), "HI.ico");
    stream.write(bytes, sizeof bytes);
    stream.close();
    EXPECT_FALSE(stream.good());
    EXPECT_EQ(world().files.at("D:\\Games\\HI.ico").data, "old");
    EXPECT_EQ(world().files.size(), 1u);
}

// A write that stops short: the temporary file was there while it was
// written, and goes with the failure.
TEST_F(PayloadStream, AWriteStoppedShortRemovesItsTemporary) {
    std::size_t files_while_written = 0;
    world().at_file_call = [&](fake::World& w) { files_while_written = w.files.size(); };
    world().fail_write_after = 1;
    footprint::PayloadStream stream;
    const unsigned char bytes[] = {1, 2, 3};
    stream.open(games.get(), "HI.ico");
    stream.write(bytes, sizeof bytes);
    EXPECT_EQ(files_while_written, 1u);
    EXPECT_FALSE(stream.good());
    EXPECT_TRUE(world().files.empty());
    EXPECT_EQ(world().open_files, 0);
}

// The system removes an uncommitted temporary file however the process ends;
// the commit is what makes the file stay, and it takes the target's place in
// one step. The process ends as the move begins (the third file call: the
// creation, the write, the move), or after it.
TEST_F(PayloadStream, ATemporaryGoesWithTheProcessUntilItsCommit) {
    const unsigned char bytes[] = {1, 2, 3};
    const struct {
        const char* name;
        bool committed;
        std::string expected;  // the target's bytes after the process has ended
    } cases[] = {
        {"ended while writing", false, "old"},
        {"ended after the commit", true, "\1\2\3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        world().files["D:\\Games\\HI.ico"].data = "old";
        int calls = 0;
        bool marked = false;
        std::string target_at_move;
        world().at_file_call = [&](fake::World& w) {
            if (++calls != 3) return;
            marked = w.files.at("D:\\Games\\~I.ic0").removed_at_end;
            target_at_move = w.files.at("D:\\Games\\HI.ico").data;
        };
        if (!c.committed) world().end_at_file_call = 3;
        footprint::PayloadStream stream;
        stream.open(games.get(), "HI.ico");
        bool ended = false;
        try {
            stream.write(bytes, sizeof bytes);
        } catch (const fake::ProcessEnded&) {
            ended = true;
        }
        ASSERT_TRUE(marked);
        EXPECT_EQ(target_at_move, "old") << "the target is never written in place";
        EXPECT_EQ(ended, !c.committed);
        if (c.committed) stream.close();
        EXPECT_TRUE(stream.good());

        fake::end_process();
        EXPECT_EQ(world().files.size(), 1u);
        EXPECT_EQ(world().files.at("D:\\Games\\HI.ico").data, c.expected);
    }
}

TEST_F(PayloadStream, EveryTemporaryNameTakenIsAFailure) {
    for (unsigned attempt = 0; attempt < platform::max_temporary_attempts; ++attempt)
        world().files["D:\\Games\\" + platform::temporary_name_for("HI.ico", attempt)].data = "x";
    footprint::PayloadStream stream;
    const unsigned char bytes[] = {1, 2, 3};
    stream.open(games.get(), "HI.ico");
    stream.write(bytes, sizeof bytes);
    EXPECT_FALSE(stream.good());
    EXPECT_FALSE(world().files.count("D:\\Games\\HI.ico"));
}

// The folder's name swapped for a link to another folder after the hold:
// nothing is written there, nor where the link leads, at either step.
TEST_F(PayloadStream, AFolderSwappedAfterItsHoldGetsNothing) {
    const unsigned char bytes[] = {1, 2, 3};
    const struct {
        const char* name;
        bool swapped_before_open;
    } cases[] = {
        {"swapped before the open", true},
        {"swapped between the creation and the move", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        world().folders.insert("C:\\Windows\\System32");
        world().files["C:\\Windows\\System32\\HI.ico"].data = "decoy";
        footprint::PayloadStream stream;
        if (c.swapped_before_open) fake::swap_folder("D:\\Games", "C:\\Windows\\System32");
        int calls = 0;
        world().at_file_call = [&](fake::World&) {
            if (++calls == 3 && !c.swapped_before_open) fake::swap_folder("D:\\Games", "C:\\Windows\\System32");
        };
        stream.open(games.get(), "HI.ico");
        stream.write(bytes, sizeof bytes);
        stream.close();
        EXPECT_FALSE(stream.good());
        EXPECT_EQ(world().files.size(), 1u) << "only the decoy";
        EXPECT_EQ(world().files.at("C:\\Windows\\System32\\HI.ico").data, "decoy");
        EXPECT_EQ(world().open_files, 0);
    }
}

}  // namespace
