// How long the install dialogue's output really takes, against the pauses it
// is meant to take.
//
// Plays the texts that a full install prints, in order, through the
// installer's own console::SlowPrint and the real backend's pauses. The
// dialogue falls into stretches of output separated by waits for the user;
// each stretch is timed on the monotonic clock, from just before its first
// character to the return of its last pause. The waits themselves are not
// timed but are played as the installer spends them (the key polls through the
// backend's pauses, the dialog and the typed word as blocking gaps), so that
// every stretch starts the way it would in a real run. The file writes, the
// shortcut and the record are left out: only the output is measured.
//
//   bench_pacing [rounds]
// Standard output receives the dialogue (send it to /dev/null or a pipe). For
// each round one line goes to standard error:
//   pacing <round> <measured_us> <intended_us> <worst_stretch_ratio>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "console.h"
#include "platform/platform.h"

namespace {

struct Step {
    enum Kind { print, pause } kind;
    std::string text;
    std::int32_t ms;  // per character for print, the whole pause for pause
};

// Output from one wait for the user to the next.
struct Stretch {
    std::vector<Step> steps;
    // The wait that follows: this many of the backend's pauses of `poll_ms`
    // (the key polls), then a blocking gap of `blocked_ms` (the dialog, the
    // typed word) that the backend does not see.
    int polls = 0;
    std::int32_t poll_ms = 0;
    int blocked_ms = 0;
};

Step text(const std::string& t, std::int32_t per_char = console::text_delay_ms) { return {Step::print, t, per_char}; }
Step pause(std::int32_t ms) { return {Step::pause, "", ms}; }

std::vector<Stretch> install_dialogue() {
    const char sep = platform::path_separator();
    const std::string folder = sep == '\\' ? "C:\\Games" : "/home/player/Games";
    const std::string directory = folder + sep;

    std::vector<Stretch> dialogue;
    // clang-format off
    // The first prompt, then the mode wait: 10 ms polls until the user presses Y.
    dialogue.push_back({{text("Do you wish to install or uninstall ZORP2.2(Y->ins;N->uns)?\n")}, 20, 10, 0});
    // The install banner and the folder prompt, then the prompt's 100 ms
    // steps and the modal dialog.
    dialogue.push_back({{text("You are installing ZORP2.2 by MELK\n", console::banner_delay_ms),
                         text("Please input you installization path:(press y to start,press n to exit)\n")},
                        3, 100, 300});
    // The confirmation, then the word typed.
    dialogue.push_back({{text("You chosed to install ZORP2.2 at:"), text(folder),
                         text("\nPlease check again.You can type in \"exit\" to stop the installization.\n")},
                        0, 0, 400});
    // clang-format on
    // The install itself, up to the final wait.
    Stretch install;
    install.steps = {text("Start to install!\n"), pause(1000)};
    for (const char* name : {"ZORP2.2.exe", "HI.ico"}) {
        install.steps.push_back(text("now installing "));
        install.steps.push_back(text(directory + name));
        install.steps.push_back(text("\n"));
    }
    install.steps.push_back(text("creating shortcut on desktop\n"));
    install.steps.push_back(text("Registry value setting succeeded!\n"));
    install.steps.push_back(text("the installization has finished,press any key to exit the installer.\n"));
    install.polls = 1;
    install.poll_ms = 1000;
    dialogue.push_back(install);
    return dialogue;
}

std::int64_t intended_us(const Stretch& stretch) {
    std::int64_t us = 0;
    for (const Step& step : stretch.steps)
        us += step.kind == Step::print ? std::int64_t{step.ms} * 1000 * static_cast<std::int64_t>(step.text.size())
                                       : std::int64_t{step.ms} * 1000;
    return us;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const std::vector<Stretch> dialogue = install_dialogue();

    for (int round = 1; round <= rounds; ++round) {
        // A fresh process would start here; a gap long enough that no pause
        // chains on to the last round's.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::int64_t measured_total = 0, intended_total = 0;
        double worst = 0;
        for (const Stretch& stretch : dialogue) {
            const std::int64_t start = now_ns();
            for (const Step& step : stretch.steps) {
                if (step.kind == Step::print)
                    console::SlowPrint(step.text, step.ms);
                else
                    platform::sleep_ms(step.ms);
            }
            const std::int64_t measured = (now_ns() - start) / 1000;
            const std::int64_t intended = intended_us(stretch);
            measured_total += measured;
            intended_total += intended;
            if (static_cast<double>(measured) / intended > worst) worst = static_cast<double>(measured) / intended;

            for (int poll = 0; poll < stretch.polls; ++poll) platform::sleep_ms(stretch.poll_ms);
            if (stretch.blocked_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stretch.blocked_ms));
        }
        std::fprintf(stderr, "pacing %d %lld %lld %.5f\n", round, static_cast<long long>(measured_total),
                     static_cast<long long>(intended_total), worst);
        std::fflush(stderr);
    }
    return 0;
}
