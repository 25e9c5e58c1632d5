/*
 * Runs the console functions against a fake world that records writes and sleeps in one event log
 * and keeps its own clock, keys and input. A test queues keys or input, calls one function, then
 * compares the log, the clock and what is left unread. The fixture resets that world before each
 * test, and the tables reset it again for each row, since the log and the clock would otherwise
 * add up.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "fixture.h"

namespace {

using fake::Event;

// Builds the log SlowPrint should leave: a write and then a sleep for each byte. The cast through
// unsigned char keeps \xC4 at 196; where char is signed it would otherwise become -60.
std::vector<Event> typed(const std::string& text, std::int32_t delay) {
    std::vector<Event> events;
    for (const char c : text) {
        events.push_back({Event::write, static_cast<unsigned char>(c)});
        events.push_back({Event::sleep, delay});
    }
    return events;
}

using Console = FakeWorld;

TEST_F(Console, SlowPrintPausesAfterEveryCharacterTheLastIncluded) {
    const struct {
        std::string text;
        std::int32_t delay;
        std::int64_t total_ms;
    } cases[] = {
        {"", 10, 0},
        {"Y", 20, 20},
        {"now installing D:\\Games\\HI.ico\n", 10, 310},
        {std::string(36, 'x'), 10, 360},
        {"\xC4\xD6\xDC", 10, 30},  // bytes of the ANSI code page pass unchanged
    };
    for (const auto& c : cases) {
        fake::reset();
        console::SlowPrint(c.text, c.delay);
        EXPECT_EQ(world().output, c.text);
        EXPECT_EQ(world().events, typed(c.text, c.delay)) << c.text;
        EXPECT_EQ(world().clock_ms, c.total_ms) << c.text;
    }
}

// The key arrives at 35 ms, so the polls at 0, 10, 20 and 30 find nothing and the one at 40 takes
// it: four sleeps.
TEST_F(Console, ModeWaitPollsEveryTenMillisecondsAndTakesTheKey) {
    fake::type_keys("q", 35);
    EXPECT_EQ(console::wait_for_mode_key(), 'q');
    EXPECT_EQ(world().events, (std::vector<Event>(4, {Event::sleep, 10})));
    EXPECT_TRUE(world().keys.empty());
    EXPECT_TRUE(world().output.empty()) << "keys are not echoed";
}

TEST_F(Console, ModeWaitSeesAKeyTypedEarlierAtOnce) {
    fake::type_keys("y");
    world().clock_ms = 500;
    EXPECT_EQ(console::wait_for_mode_key(), 'y');
    EXPECT_TRUE(world().events.empty());
}

// With the key at 150 ms, the step that ends at 100 misses it and the one that ends at 200 takes
// it.
TEST_F(Console, PromptStepSleepsBeforeEveryTest) {
    fake::type_keys("y", 150);
    EXPECT_EQ(console::prompt_wait_step(), std::nullopt);
    EXPECT_EQ(world().clock_ms, 100);
    EXPECT_EQ(console::prompt_wait_step(), 'y');
    EXPECT_EQ(world().clock_ms, 200);

    fake::type_keys("n");  // already waiting: still one pause first
    EXPECT_EQ(console::prompt_wait_step(), 'n');
    EXPECT_EQ(world().clock_ms, 300);
}

TEST_F(Console, FinalWaitReturnsWithinASecondAndLeavesTheKey) {
    fake::type_keys("k", 2500);
    console::wait_for_any_key();
    EXPECT_EQ(world().clock_ms, 3000);
    // The size is asserted first because front() on an empty queue is undefined.
    ASSERT_EQ(world().keys.size(), 1u);
    EXPECT_EQ(world().keys.front().code, 'k');
}

TEST_F(Console, WordReadTakesOneWordAndLeavesItsDelimiter) {
    const struct {
        std::string input;
        std::optional<std::string> word;
        int next;  // what stays unread
    } cases[] = {
        {"ok\n", "ok", '\n'},
        {"\n\n   ok\n", "ok", '\n'},
        {"exit now please\n", "exit", ' '},
        {"Exit\n", "Exit", '\n'},
        {"exit.\n", "exit.", '\n'},
        {"ok\r\n", "ok", '\r'},
        {"\tlast", "last", platform::end_of_input},
        {"", std::nullopt, platform::end_of_input},
        {" \n\n", std::nullopt, platform::end_of_input},
    };
    for (const auto& c : cases) {
        fake::reset();
        world().input = c.input;
        EXPECT_EQ(console::read_word(), c.word) << c.input;
        EXPECT_EQ(platform::peek_input(), c.next) << c.input;
    }
}

TEST_F(Console, EarlyExitEndsWithStatusZeroAndNoMessage) {
    try {
        console::exit_early();
        FAIL() << "returned";
    } catch (const fake::ExitRequested& exit) {
        EXPECT_EQ(exit.status, 0);
    }
    EXPECT_TRUE(world().output.empty());
}

}  // namespace
