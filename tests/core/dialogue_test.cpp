// The main routine, the folder prompt and the confirmation, as the user meets
// them: exact bytes, pacing and the ways out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"

namespace {

using fake::Event;
using Dialogue = FakeWorld;

// The pause that followed each printed character, in order.
std::vector<std::int32_t> pause_per_character(const std::vector<Event>& events) {
    // A write with no sleep straight after it counts as 0, so the result has one entry for each
    // write and lines up with the printed text by index.
    std::vector<std::int32_t> pauses;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind != Event::write) continue;
        const bool paused = i + 1 < events.size() && events[i + 1].kind == Event::sleep;
        pauses.push_back(paused ? events[i + 1].value : 0);
    }
    return pauses;
}

// Y chooses the install and n declines the folder prompt, so the run ends before a dialog is
// needed and the output stops at that prompt.
TEST_F(Dialogue, StartsTheConsoleAndComBeforeTheFirstPrompt) {
    fake::type_keys("Yn");
    world().dialog_answers = {};
    const auto outcome = run();
    EXPECT_TRUE(world().console_started);
    EXPECT_TRUE(world().com_initialized);
    EXPECT_EQ(world().dialog_zeroed, 1);
    EXPECT_TRUE(outcome.early);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(world().output, texts::first_prompt + texts::install_banner + texts::folder_prompt);
}

TEST_F(Dialogue, BannersAtTwentyMillisecondsAndEverythingElseAtTen) {
    fake::type_keys("Yn");
    run();
    // One expected pause for each byte of each text, in printing order: 10 for the first prompt,
    // 20 for the banner, 10 again for the folder prompt.
    std::vector<std::int32_t> expected(texts::first_prompt.size(), 10);
    expected.insert(expected.end(), texts::install_banner.size(), 20);
    expected.insert(expected.end(), texts::folder_prompt.size(), 10);
    EXPECT_EQ(pause_per_character(world().events), expected);
}

TEST_F(Dialogue, ModeKeysChooseTheFlowAndOtherKeysAreIgnored) {
    // clang-format off
    const struct {
        std::string keys;
        std::string after_first_prompt;
    } cases[] = {
        {"Yn", texts::install_banner + texts::folder_prompt},
        {"yn", texts::install_banner + texts::folder_prompt},
        {"x5\r\x1b yn", texts::install_banner + texts::folder_prompt},
        {"Nn", texts::uninstall_banner + "Can't open registry!\n" + texts::folder_prompt},
        {"q\rnn", texts::uninstall_banner + "Can't open registry!\n" + texts::folder_prompt},
    };
    // clang-format on
    for (const auto& c : cases) {
        // The output is compared whole, so each row needs a world of its own; text left from the
        // row before would fail the next.
        SetUp();
        fake::type_keys(c.keys);
        const auto outcome = run();
        EXPECT_EQ(world().output, texts::first_prompt + c.after_first_prompt) << c.keys;
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.early);
        // The ignored keys must have been taken too, not left waiting: in "x5\r\x1b yn" five keys
        // are dropped before y and n are acted on.
        EXPECT_TRUE(world().keys.empty());
    }
}

TEST_F(Dialogue, AKeyTypedDuringThePromptIsSeenWithoutAPoll) {
    fake::type_keys("y");  // pressed at once, long before the prompt ends
    fake::type_keys("n", 10'000);
    // Each character of the prompt gives two events, its write and its pause, so the banner's
    // first write stands at index twice the prompt's length. A wait for the key would put a
    // further event there and shift it.
    run();
    // The first prompt's last pause is followed straight by the banner.
    const auto first_banner_write = 2 * texts::first_prompt.size();
    ASSERT_GT(world().events.size(), first_banner_write);
    EXPECT_EQ(world().events[first_banner_write], (Event{Event::write, 'Y'}));
}

TEST_F(Dialogue, CancelledDialogsLeaveThePromptPrintedOnce) {
    // Y chooses the install, y opens the first dialog, ? is ignored and y opens the second; both
    // are cancelled. The y typed later opens the third, which gives the folder, and the prompt is
    // not printed again in between.
    fake::type_keys("Yy?y");
    fake::type_keys("y", 5000);
    world().dialog_answers = {std::nullopt, std::nullopt, std::string("D:\\Games")};
    world().input = "exit\n";
    run();
    EXPECT_EQ(world().dialog_openings, 3);
    EXPECT_EQ(world().dialog_title, "Chose your installize direction:");
    EXPECT_TRUE(world().dialog_fills_the_path_buffer);
    EXPECT_EQ(world().output, texts::first_prompt + texts::install_banner + texts::folder_prompt +
                                  texts::install_heading + "D:\\Games" + texts::check_again);
}

// A folder is taken only when both installed files' paths stay within the
// system's longest path, 259 characters, however many bytes a character
// takes; otherwise the prompt says so and waits for another.
TEST_F(Dialogue, FoldersTooLongForTheInstalledFilesAreRefusedInWords) {
    // "D:\\" and `letters` copies of `letter`.
    const auto folder_of = [](const std::string& letter, std::size_t letters) {
        // The longer installed name decides the limit: 247 characters of folder, a separator and
        // the 11 of ZORP2.2.exe make 259. With 244 letters after "D:\" the folder has 247 and is
        // taken; with 245 the path would have 260.
        std::string folder = "D:\\";
        for (std::size_t i = 0; i < letters; ++i) folder += letter;
        return folder;
    };
    // clang-format off
    const struct {
        const char* name;
        std::string folder;
        bool taken;
    } cases[] = {
        {"247 characters", folder_of("a", 244), true},
        {"248 characters", folder_of("a", 245), false},
        {"247 Greek characters, 491 bytes", folder_of("\u03A9", 244), true},
        {"248 Greek characters", folder_of("\u03A9", 245), false},
        {"247 Chinese characters, 735 bytes", folder_of("\u6E38", 244), true},
        {"247 units, pairs of them for characters beyond the first plane", folder_of("\U0001F3AE", 122), true},
        {"249 units, pairs of them for characters beyond the first plane", folder_of("\U0001F3AE", 123), false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        world().folders.insert(c.folder);
        fake::type_keys("yy");
        // This key and the second dialog answer matter only where the first folder is refused; for
        // a folder that is taken both stay unused.
        fake::type_keys("y", 10'000);
        world().dialog_answers = {c.folder, std::string("D:\\Games")};
        world().input = "exit\n";
        run();
        const std::string shown = c.taken ? c.folder : "D:\\Games";
        EXPECT_EQ(world().output, texts::first_prompt + texts::install_banner + texts::folder_prompt +
                                      (c.taken ? "" : texts::too_long_folder) + texts::install_heading + shown +
                                      texts::check_again);
    }
}

TEST_F(Dialogue, ConfirmationShowsThePathRightAfterTheColon) {
    fake::type_keys("yy");
    world().dialog_answers = {std::string("D:\\Games")};
    world().input = "exit\n";
    run();
    const std::string expected =
        "You chosed to install ZORP2.2 at:D:\\Games\n"
        "Please check again.You can type in \"exit\" to stop the installization.\n";
    // Only the end of the output is compared, spelled out here in full rather than through the
    // shared texts, so that a change to those cannot hide one in the wording.
    EXPECT_EQ(world().output.substr(world().output.size() - expected.size()), expected);
}

TEST_F(Dialogue, ConfirmingWords) {
    // clang-format off
    const struct {
        // Only the first word counts, and only when it is exactly "exit": "Exit" and "exit."
        // confirm, while "exit and more words" stops. Blank lines before the word are skipped, and
        // input that ends without a word stops as well.
        std::string input;
        bool confirms;
    } cases[] = {
        {"ok\n", true},
        {"Exit\n", true},
        {"exit.\n", true},
        {"\n\n  ok\n", true},
        {"exit\n", false},
        {"exit and more words\n", false},
        {"\n   \n", false},  // the input ends before a word
        {"", false},
    };
    // clang-format on
    for (const auto& c : cases) {
        SetUp();
        fake::type_keys("yy");
        // Only the rows that confirm reach the wait this key ends.
        fake::type_keys("k", 60'000);  // for the final wait
        world().dialog_answers = {std::string("D:\\Games")};
        world().input = c.input;
        const auto outcome = run();
        EXPECT_EQ(outcome.status, 0) << c.input;
        EXPECT_EQ(outcome.early, !c.confirms) << c.input;
        // The line that follows the confirmation tells whether the flow went on; the early flag
        // alone would not show where it stopped.
        const bool went_on = world().output.find("Start to install!\n") != std::string::npos;
        EXPECT_EQ(went_on, c.confirms) << c.input;
        if (!c.confirms) {
            EXPECT_TRUE(world().files.empty()) << c.input;
            EXPECT_TRUE(world().registry.empty()) << c.input;
        }
    }
}

TEST_F(Dialogue, NoAtTheFolderPromptLeavesQuietly) {
    fake::type_keys("y");
    // z is ignored and the capital N declines, so the prompt takes no in either case; the dialog
    // is never opened.
    fake::type_keys("zN", 3000);
    const auto outcome = run();
    EXPECT_TRUE(outcome.early);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(world().dialog_openings, 0);
    EXPECT_EQ(world().output, texts::first_prompt + texts::install_banner + texts::folder_prompt);
}

}  // namespace
