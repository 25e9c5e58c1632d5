// Shared pieces of the core tests: a fresh fake world per test and the texts
// the installer prints.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "flows.h"
#include "platform/fake/fake.h"

namespace texts {
inline const std::string first_prompt = "Do you wish to install or uninstall ZORP2.2(Y->ins;N->uns)?\n";
inline const std::string install_banner = "You are installing ZORP2.2 by MELK\n";
inline const std::string uninstall_banner = "You are uninstalling ZORP2.2 by MELK\n";
inline const std::string folder_prompt = "Please input you installization path:(press y to start,press n to exit)\n";
// Ends without a newline: the folder is printed right after the colon, and check_again starts with
// the newline that closes that line.
inline const std::string install_heading = "You chosed to install ZORP2.2 at:";
inline const std::string uninstall_heading = "You installed ZORP2.2 at:";
inline const std::string check_again = "\nPlease check again.You can type in \"exit\" to stop the installization.\n";
inline const std::string install_closing = "the installization has finished,press any key to exit the installer.\n";
inline const std::string uninstall_closing = "ZORP2.2 has been removed from your computer!\n";
inline const std::string unnamable_folder = "The folder's name can't be used here, please choose another folder.\n";
inline const std::string too_long_folder = "The folder's path is too long, please choose another folder.\n";
}  // namespace texts

class FakeWorld : public ::testing::Test {
protected:
    struct Outcome {
        int status;
        bool early;  // left through the early exit
    };

    // Also called in the middle of tests that run several cases, so it has to bring the whole
    // world back to its start. Tests add any folders beyond these four themselves.
    void SetUp() override {
        fake::reset();
        world().folders = {"C:\\", "C:\\Users\\player\\Desktop", "D:\\", "D:\\Games"};
    }

    fake::World& world() { return fake::world(); }

    // Turns the early exit, which the fake throws as ExitRequested, into a result, so tests can
    // compare both ways out alike. Other exceptions pass through; the test that ends the process
    // at a file call relies on that for ProcessEnded.
    Outcome run() {
        try {
            return {run_installer(), false};
        } catch (const fake::ExitRequested& exit) {
            return {exit.status, true};
        }
    }
};
