#include <gtest/gtest.h>

#include <string>

#include "fixture.h"
#include "footprint/payload_stream.h"

namespace {

using PayloadStream = FakeWorld;

TEST_F(PayloadStream, TemporaryNamesStayBesideTheTargetAndNoLonger) {
    const struct {
        std::string target;
        unsigned attempt;
        std::string expected;
    } cases[] = {
        {"D:\\Games\\ZORP2.2.exe", 0, "D:\\Games\\~ORP2.2.ex0"},
        {"D:\\Games\\ZORP2.2.exe", 42, "D:\\Games\\~ORP2.2.e42"},
        {"D:\\Games\\HI.ico", 999, "D:\\Games\\~I.999"},
        {"D:\\\\HI.ico", 7, "D:\\\\~I.ic7"},
        {"D:\\Games\\a", 0, ""},  // no room for a mark and a number
        {"D:\\Games\\~0", 0, ""},  // would be the target itself
        {"HI.ico", 1, "~I.ic1"},
    };
    for (const auto& c : cases) {
        const auto name = footprint::temporary_name_for(c.target, c.attempt);
        EXPECT_EQ(name, c.expected) << c.target << " #" << c.attempt;
        EXPECT_LE(name.size(), c.target.size());
    }
}

TEST_F(PayloadStream, AFailedOpenSetsTheErrorAndTheNextOpenClearsIt) {
    footprint::PayloadStream stream;
    const unsigned char bytes[] = {1, 2, 3};

    stream.open("Q:\\Nowhere\\ZORP2.2.exe");
    EXPECT_FALSE(stream.good());
    stream.write(bytes, sizeof bytes);
    stream.close();
    EXPECT_FALSE(stream.good());
    EXPECT_TRUE(world().files.empty());

    stream.open("D:\\Games\\HI.ico");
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
    stream.open("D:\\Games\\HI.ico");
    stream.write(bytes, sizeof bytes);
    stream.close();
    EXPECT_FALSE(stream.good());
    EXPECT_EQ(world().files.at("D:\\Games\\HI.ico").data, "old");
    EXPECT_EQ(world().files.size(), 1u);
}

TEST_F(PayloadStream, AStreamDroppedMidWriteRemovesItsTemporary) {
    {
        footprint::PayloadStream stream;
        stream.open("D:\\Games\\HI.ico");
        EXPECT_EQ(world().files.size(), 1u);
    }
    EXPECT_TRUE(world().files.empty());
    EXPECT_EQ(world().open_files, 0);
}

// The system removes an uncommitted temporary file however the process ends;
// the commit is what makes the file stay, and it takes the target's place in
// one step.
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
        SetUp();
        world().files["D:\\Games\\HI.ico"].data = "old";
        footprint::PayloadStream stream;
        stream.open("D:\\Games\\HI.ico");
        stream.write(bytes, sizeof bytes);
        ASSERT_TRUE(world().files.at("D:\\Games\\~I.ic0").removed_at_end);
        EXPECT_EQ(world().files.at("D:\\Games\\HI.ico").data, "old") << "the target is never written in place";
        if (c.committed) stream.close();
        EXPECT_TRUE(stream.good());

        fake::end_process();
        EXPECT_EQ(world().files.size(), 1u);
        EXPECT_EQ(world().files.at("D:\\Games\\HI.ico").data, c.expected);
    }
}

TEST_F(PayloadStream, EveryTemporaryNameTakenIsAFailure) {
    for (unsigned attempt = 0; attempt < 1000; ++attempt)
        world().files[footprint::temporary_name_for("D:\\Games\\HI.ico", attempt)].data = "x";
    footprint::PayloadStream stream;
    stream.open("D:\\Games\\HI.ico");
    EXPECT_FALSE(stream.good());
    EXPECT_FALSE(world().files.count("D:\\Games\\HI.ico"));
}

}  // namespace
