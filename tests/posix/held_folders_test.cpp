// Folders held by descriptor: every file reached through the hold, and
// nothing at all once the folder's path leads elsewhere.
#include <gtest/gtest.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "posix.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so comparing with a text
// that is not empty also proves that the file is there.
std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Creates the file or empties an existing one. The stream is a temporary, closed at the end of the
// statement, so the data is in the file before the caller's next step.
void put(const fs::path& path, const std::string& data) { std::ofstream(path, std::ios::binary) << data; }

// The listing's own descriptor is counted as well, so a single result means little: compare two
// counts taken the same way.
std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

// Gives each test a sandbox folder of its own. A test calls fresh() before each case, then uses
// swap() to play the other program, and at the end looks both at the folder that was held and at
// the decoys its path now leads to.
class PosixHeldFolders : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array, and it
        // is copied to sandbox_ only after the call.
        char pattern[] = "/tmp/zorp-held-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        sandbox_ = pattern;
    }
    // remove_all deletes a symbolic link itself and does not follow it, so links left by swap() or
    // a loop are no trouble here.
    void TearDown() override { fs::remove_all(sandbox_); }

    // A fresh world: parent/games with a file of the user's, and a decoy
    // folder (and a decoy parent) holding files of the installer's names.
    void fresh() {
        // The case before may have left links, folders set aside or moved ones, and swap() could
        // not work on top of them.
        fs::remove_all(sandbox_);
        fs::create_directories(games());
        fs::create_directories(sandbox_ / "decoy");
        fs::create_directories(sandbox_ / "decoy-parent" / "games");
        put(games() / "HI.ico", "installed icon");
        // The decoys differ from the user's file in content only. With the same name in both
        // places, an act that went through the swapped path would find a file to hit, and the text
        // tells which one it was.
        for (const fs::path& folder : {sandbox_ / "decoy", sandbox_ / "decoy-parent" / "games"})
            put(folder / "HI.ico", "decoy icon");
    }

    fs::path games() const { return sandbox_ / "parent" / "games"; }

    // Another program moves `swapped` aside and puts a link to `to` in its place.
    void swap(const fs::path& swapped, const fs::path& to) {
        // The rename comes first, since the link needs the name to be free. It also keeps the real
        // folder within reach of the checks, under its old name with ".aside" added; an open
        // descriptor goes on meaning that folder.
        fs::rename(swapped, swapped.string() + ".aside");
        fs::create_directory_symlink(to, swapped);
    }

    // The content shows that the decoy was neither replaced nor deleted; the count of one shows
    // that nothing was added beside it, such as a temporary file.
    void expect_decoys_untouched() {
        for (const fs::path& folder : {sandbox_ / "decoy", sandbox_ / "decoy-parent" / "games"}) {
            EXPECT_EQ(contents(folder / "HI.ico"), "decoy icon") << folder;
            EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}), 1) << folder;
        }
    }

    fs::path sandbox_;
};

TEST_F(PosixHeldFolders, HoldsWhatThePathNamesNow) {
    // clang-format off
    const struct {
        const char* name;
        std::function<std::string(const fs::path& sandbox)> path;
        platform::HoldResult expected;
    } cases[] = {
        {"a folder", [](const fs::path& s) { return (s / "parent" / "games").string(); }, platform::HoldResult::held},
        {"a folder with a separator at its end",
         [](const fs::path& s) { return (s / "parent" / "games").string() + "/"; }, platform::HoldResult::held},
        {"a link to a folder, followed this once", [](const fs::path& s) { return (s / "link").string(); },
         platform::HoldResult::held},
        {"nothing", [](const fs::path& s) { return (s / "missing").string(); }, platform::HoldResult::absent},
        {"a file", [](const fs::path& s) { return (s / "parent" / "games" / "HI.ico").string(); },
         platform::HoldResult::absent},
        {"below a file", [](const fs::path& s) { return (s / "parent" / "games" / "HI.ico" / "x").string(); },
         platform::HoldResult::absent},
        {"a link that loops", [](const fs::path& s) { return (s / "loop").string(); }, platform::HoldResult::failed},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        fs::create_directory_symlink(games(), sandbox_ / "link");
        // The link points to itself, so resolving it ends in an error (ELOOP) and not in a missing
        // name. The table expects failed for it, where a missing path or a file gives absent.
        fs::create_symlink(sandbox_ / "loop", sandbox_ / "loop");
        // Counted before the hold. The inner block then destroys the HeldFolder before the second
        // count, so the two are equal only if its descriptor was closed, and if the absent and
        // failed cases left none open either.
        const std::size_t before = open_descriptors();
        {
            platform::HeldFolder folder;
            EXPECT_EQ(platform::hold_folder(c.path(sandbox_), folder), c.expected);
            EXPECT_EQ(static_cast<bool>(folder), c.expected == platform::HoldResult::held);
            if (c.expected == platform::HoldResult::held) {
                // Shows that the hold can be used, and for the link that it leads to the real
                // folder: the file must be gone from games() itself.
                EXPECT_EQ(platform::delete_file(folder.get(), "HI.ico", true), platform::DeleteResult::deleted);
                EXPECT_FALSE(fs::exists(games() / "HI.ico"));
            }
        }
        EXPECT_EQ(open_descriptors(), before) << "the hold was not let go";
    }
}

// What each operation does once the folder, or its parent, was swapped for
// a link after the hold, or moved away: nothing, anywhere.
TEST_F(PosixHeldFolders, AFolderSwappedAfterItsHoldGetsNothing) {
    // With parent_swapped the last part of the path is still a real folder, decoy-parent/games, so
    // looking for a link at the end of the path alone would not notice it. With folder_moved the
    // path names nothing.
    enum class Change { none, folder_swapped, parent_swapped, folder_moved };
    // clang-format off
    const struct {
        const char* name;
        Change change;
        // False: the change comes before the replacement starts. True: it comes between the
        // writing of the temporary file and its move to the final name.
        bool between_create_and_commit;
    } cases[] = {
        {"unchanged", Change::none, false},
        {"the folder swapped", Change::folder_swapped, false},
        {"the parent swapped", Change::parent_swapped, false},
        {"the folder moved away", Change::folder_moved, false},
        {"the folder swapped before the commit", Change::folder_swapped, true},
        {"the parent swapped before the commit", Change::parent_swapped, true},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        platform::HeldFolder folder;
        ASSERT_EQ(platform::hold_folder(games().string(), folder), platform::HoldResult::held);
        // Runs once for each row, at one of the two moments, and always after the hold was taken.
        const auto change = [&] {
            if (c.change == Change::folder_swapped) swap(games(), sandbox_ / "decoy");
            if (c.change == Change::parent_swapped) swap(sandbox_ / "parent", sandbox_ / "decoy-parent");
            if (c.change == Change::folder_moved) fs::rename(games(), sandbox_ / "moved");
        };
        const bool unchanged = c.change == Change::none;
        if (!c.between_create_and_commit) change();

        const unsigned char bytes[] = {'n', 'e', 'w'};
        if (!c.between_create_and_commit) {
            EXPECT_EQ(platform::replace_file(folder.get(), "HI.ico", bytes, sizeof bytes), unchanged);
        } else {
            // Changed once the temporary file is written, right before the
            // move that platform::replace_file makes.
            const auto changed_then_moved = [&](int within, const std::string& from, const std::string& to) {
                // The temporary name is the final one with its first character made "~" and its
                // last made "0": HI.ico becomes ~I.ic0.
                EXPECT_EQ(from, "~I.ic0");
                change();
                // The move is given the hold and not only the descriptor, so it can notice that
                // the path changed a moment ago. The outer call must then report not_moved.
                return platform::posix::move_in_held(folder.get(), within, from, to);
            };
            // held_descriptor is evaluated before the call, while the path still leads to the held
            // folder; once swapped, it would give -1.
            EXPECT_EQ(platform::posix::replace_file(platform::posix::held_descriptor(folder.get()), "HI.ico", bytes,
                                                    sizeof bytes, changed_then_moved, -1),
                      platform::posix::Replaced::not_moved);
        }
        // In the unchanged row this deletes the file just written. In the others the answer must
        // be stays, even where the path now leads to nothing.
        const auto deleted = platform::delete_file(folder.get(), "HI.ico", true);
        EXPECT_EQ(deleted, unchanged ? platform::DeleteResult::deleted : platform::DeleteResult::stays);

        expect_decoys_untouched();
        if (!unchanged) {
            // Where the held folder is to be found after each change, for a look at it by a path
            // that still works.
            fs::path held = sandbox_ / "moved";
            if (c.change == Change::folder_swapped) held = games().string() + ".aside";
            if (c.change == Change::parent_swapped) held = sandbox_ / "parent.aside" / "games";
            EXPECT_EQ(contents(held / "HI.ico"), "installed icon");
            // One entry means that the temporary file was removed too, although the path no longer
            // led to its folder.
            EXPECT_EQ(std::distance(fs::directory_iterator(held), fs::directory_iterator{}), 1) << "a file was left";
        }
    }
}

// Runs `test` with a user's own rights, never root's, which pass over every
// folder's mode: in a child that drops to the unprivileged user `nobody`
// when the tests run as root. True when it passed.
bool as_a_user(const fs::path& sandbox, const std::function<void()>& test) {
    // Without root the test runs in this very process. HasFailure covers the whole test so far, so
    // a failure in an earlier row makes the later ones report false as well.
    if (::geteuid() != 0) {
        test();
        return !::testing::Test::HasFailure();
    }
    const uid_t nobody = 65534;
    fs::permissions(sandbox, fs::perms::owner_all | fs::perms::others_exec, fs::perm_options::add);
    // Done before the fork, while the process may still change owners. The child must own the
    // folders, so that the owner's bits of a mode are the ones that apply to it. lchown changes a
    // link itself, not its target.
    for (const auto& entry : fs::recursive_directory_iterator(sandbox))
        if (::lchown(entry.path().c_str(), nobody, nobody) != 0) return false;
    if (::chown(sandbox.c_str(), nobody, nobody) != 0) return false;
    const pid_t child = ::fork();
    if (child == 0) {
        // The order matters: groups first, the user last, because without root's user the process
        // may no longer change its groups. Real, effective and saved ids are all set, so there is
        // no way back to root.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
            ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(2);
        // A failed ASSERT only returns from `test`, so the child still gets to _exit, which ends
        // it without running the parent's remaining tests or exit handlers. The exit status alone
        // carries the result back.
        test();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // A fork that failed, a child ended by a signal and any status but 0 all count as not passed.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A folder's mode as the user may set it: the hold asks for no right that
// the act itself does not need, and a deletion that cannot even look at
// the name counts the file as staying, never as gone.
TEST_F(PosixHeldFolders, TheFolderRightsAreTheActs) {
    // clang-format off
    const struct {
        const char* name;
        // The owner's digit is the one that counts. With 0333 names can be created and deleted but
        // not listed; with 0644 they can be listed, but nothing below the folder can be reached.
        fs::perms mode;
        bool replaced;
        platform::DeleteResult deleted;
    } cases[] = {
        {"all rights", fs::perms(0700), true, platform::DeleteResult::deleted},
        {"write and search, no read", fs::perms(0333), true, platform::DeleteResult::deleted},
        {"read and write, no search", fs::perms(0644), false, platform::DeleteResult::stays},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        const bool passed = as_a_user(sandbox_, [&] {
            // Set inside the child, after the change of owner, so the hold is taken under this
            // mode too.
            fs::permissions(games(), c.mode);
            platform::HeldFolder folder;
            ASSERT_EQ(platform::hold_folder(games().string(), folder), platform::HoldResult::held);
            const unsigned char bytes[] = {'n', 'e', 'w'};
            EXPECT_EQ(platform::replace_file(folder.get(), "ZORP2.2.exe", bytes, sizeof bytes), c.replaced);
            if (c.replaced) {
                EXPECT_EQ(platform::delete_file(folder.get(), "ZORP2.2.exe", true), platform::DeleteResult::deleted);
            }
            EXPECT_EQ(platform::delete_file(folder.get(), "HI.ico", true), c.deleted);
            // Gives the rights back for the checks below and for the next fresh(): without root,
            // they could not look into a folder that has no search right.
            fs::permissions(games(), fs::perms::owner_all);
        });
        EXPECT_TRUE(passed) << "as a user";
        // Looked at from the parent, which sees the same files whichever process did the work.
        EXPECT_EQ(fs::exists(games() / "HI.ico"), c.deleted == platform::DeleteResult::stays);
        EXPECT_FALSE(fs::exists(games() / "ZORP2.2.exe"));
        EXPECT_FALSE(fs::exists(games() / "~ORP2.2.ex0"));
    }
}

// Several of these names would reach the user's file if handed to the system as paths from the
// held parent. They must be refused as names: nothing replaced, and a deletion answers absent, not
// stays.
TEST_F(PosixHeldFolders, ANameIsOneNameWithinTheFolder) {
    fresh();
    platform::HeldFolder folder;
    ASSERT_EQ(platform::hold_folder((sandbox_ / "parent").string(), folder), platform::HoldResult::held);
    for (const std::string name : {"games/HI.ico", "..", ".", "", "../parent/games/HI.ico"}) {
        SCOPED_TRACE(name);
        const unsigned char bytes[] = {'n', 'e', 'w'};
        EXPECT_FALSE(platform::replace_file(folder.get(), name, bytes, sizeof bytes));
        EXPECT_EQ(platform::delete_file(folder.get(), name, true), platform::DeleteResult::absent);
    }
    EXPECT_EQ(contents(games() / "HI.ico"), "installed icon");
}

// The stand-in's own files (the shortcut, the record's values) are replaced
// through the folder's descriptor, under the one rule's temporary names.
TEST_F(PosixHeldFolders, ReplacesThroughTheDescriptor) {
    fresh();
    platform::HeldFolder folder;
    ASSERT_EQ(platform::hold_folder(games().string(), folder), platform::HoldResult::held);
    // Takes the first temporary name, so the replacement has to go on to the next one, ending in
    // 1, and leave this file alone.
    put(games() / "~ORP(v2.2).ln0", "someone else's");
    const int descriptor = platform::posix::held_descriptor(folder.get());
    ASSERT_GE(descriptor, 0);
    swap(games(), sandbox_ / "decoy");
    // The hold gives out no descriptor once the path leads elsewhere, but the number taken before
    // the swap stays open and still means the real folder.
    EXPECT_EQ(platform::posix::held_descriptor(folder.get()), -1);
    // move_over is not given the hold, so the swap does not stop this replacement: it is done in
    // the folder set aside. The length 4 leaves out the string's closing zero.
    EXPECT_EQ(
        platform::posix::replace_file(descriptor, "ZORP(v2.2).lnk", reinterpret_cast<const unsigned char*>("link"), 4,
                                      platform::posix::move_over, -1),
        platform::posix::Replaced::done);
    const fs::path held = games().string() + ".aside";
    EXPECT_EQ(contents(held / "ZORP(v2.2).lnk"), "link");
    EXPECT_EQ(contents(held / "~ORP(v2.2).ln0"), "someone else's");
    EXPECT_FALSE(fs::exists(held / "~ORP(v2.2).ln1"));
    expect_decoys_untouched();
}

}  // namespace
