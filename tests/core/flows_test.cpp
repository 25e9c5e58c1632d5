// The install and uninstall flows end to end on the fake: the exact
// transcript, the files, the shortcut and the record each scenario leaves.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.h"
#include "footprint/payload.h"

namespace {

// The expected contents come from the payload the installer itself carries. The length is given
// because the image is binary and may hold zero bytes, at which a string made from the pointer
// alone would end.
const std::string app_image(reinterpret_cast<const char*>(app_payload), app_payload_size);
const std::string icon_image(reinterpret_cast<const char*>(icon_payload), icon_payload_size);
const std::string desktop_link = "C:\\Users\\player\\Desktop\\ZORP(v2.2).lnk";
const std::string record_key = "SOFTWARE\\ZORP(v2.2)";

// The folder follows the heading with nothing between them, so `shown` must be exactly what the
// user sees: without the final separator after a dialog, with it when it comes from the record.
std::string confirmation(const std::string& heading, const std::string& shown) {
    return heading + shown + texts::check_again;
}

// What an install prints from its banner to its closing message.
std::string install_transcript(const std::string& folder, const std::string& file_lines,
                               const std::string& record_line = "Registry value setting succeeded!\n") {
    // `file_lines` stands between the start line and the shortcut line, so a scenario changes only
    // the part where its files fail. The shortcut line is printed whether or not a shortcut can be
    // made.
    return texts::install_banner + texts::folder_prompt + confirmation(texts::install_heading, folder) +
           "Start to install!\n" + file_lines + "creating shortcut on desktop\n" + record_line + texts::install_closing;
}

// "D:\" and `letters` Greek or Chinese letters and "\": 4 + `letters` characters,
// in twice or three times as many bytes.
std::string repeated(const std::string& letter, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += letter;
    return text;
}
// The three fixed characters and the separator at the end make 4: 251 letters give 255 characters
// in 506 bytes, as each of these letters takes two.
std::string greek_folder(std::size_t letters) { return "D:\\" + repeated("\u03A9", letters) + "\\"; }
// The same count with letters of three bytes: 251 of them give 255 characters in 757 bytes.
std::string chinese_folder(std::size_t letters) { return "D:\\" + repeated("\u6E38", letters) + "\\"; }

std::string installing(const std::string& directory) {
    // `directory` must already end in its separator; the file names are joined straight on to it.
    return "now installing " + directory + "ZORP2.2.exe\n" + "now installing " + directory + "HI.ico\n";
}

fake::File plain(const std::string& data, bool read_only = false) {
    fake::File file;
    file.data = data;
    file.read_only = read_only;
    return file;
}

void record(fake::World& w, const std::string& type, const std::string& bytes) {
    // The bytes go in as they are, with no terminating zero added, so that a test can store a
    // value without one. Callers that want the zero put it in `bytes`.
    w.registry[record_key]["InstallPath"] = fake::Value{type, bytes};
}

// Everything a complete install into `directory` leaves; its files are in
// `files_in` where the folder's path is not the files' (a root's doubled
// separator).
void installed(fake::World& w, const std::string& directory, std::string files_in = "") {
    // The two differ for a drive's root: the install joins a separator to "D:\" and so names
    // "D:\\" in the shortcut and the record, while the files lie at "D:\ZORP2.2.exe".
    if (files_in.empty()) files_in = directory;
    w.files[files_in + "ZORP2.2.exe"] = plain(app_image);
    w.files[files_in + "HI.ico"] = plain(icon_image);
    fake::File link;
    link.shortcut = platform::ShortcutFields{directory + "ZORP2.2.exe", directory + "HI.ico", 0, directory,
                                             "Start ZORP(v2.2)"};
    w.files[desktop_link] = link;
    // The stored value includes its terminating zero, as an install leaves it.
    record(w, "REG_SZ", directory + '\0');
}

// One row of the scenarios: what the world holds, what the user does, and
// what the run must print and leave. A row names only what differs from an
// install into D:\Games confirmed with "ok".
struct Scenario {
    std::string name;
    // Called on the fresh world before any key is queued, so it can add files, folders and
    // failures, or change the ones the fixture set up.
    std::function<void(fake::World&)> arrange = [](fake::World&) {};
    // The first of these keys chooses the flow and the others answer the folder prompt. An
    // uninstall that finds its record needs just "n", as no prompt follows.
    std::string keys = "yy";  // after the first prompt; a final key is added
    // One answer for each opening of the dialog, in order; an empty optional stands for a
    // cancelled dialog.
    std::vector<std::optional<std::string>> dialog = {std::string("D:\\Games")};
    std::string input = "ok\n";
    // Must be the whole output after the first prompt, as it is compared for equality and not
    // searched.
    std::string transcript;  // after the first prompt
    // True where the run leaves at the confirmation; the wait for a last key is then not reached.
    bool early = false;
    // Runs after the checks that are common to all rows, and needs to look only at what is
    // particular to this one.
    std::function<void(const fake::World&)> check = [](const fake::World&) {};
};

void expect_installed(const fake::World& w, const std::string& directory, std::string files_in = "") {
    if (files_in.empty()) files_in = directory;
    // An ASSERT here returns from this function alone, which is enough to keep the lookups below
    // from throwing on a missing entry; the calling test goes on.
    ASSERT_TRUE(w.files.count(files_in + "ZORP2.2.exe")) << files_in;
    ASSERT_TRUE(w.files.count(files_in + "HI.ico")) << files_in;
    EXPECT_EQ(w.files.at(files_in + "ZORP2.2.exe").data.size(), app_image.size());
    // Compared inside EXPECT_TRUE so that a failure does not print a whole binary image; the sizes
    // compared before it give a readable hint.
    EXPECT_TRUE(w.files.at(files_in + "ZORP2.2.exe").data == app_image);
    EXPECT_TRUE(w.files.at(files_in + "HI.ico").data == icon_image);
    ASSERT_TRUE(w.files.count(desktop_link));
    const auto& link = w.files.at(desktop_link).shortcut;
    ASSERT_TRUE(link);
    // The shortcut and the record must name the folder as `directory` writes it, even where the
    // files are found under `files_in`.
    EXPECT_EQ(link->target_path, directory + "ZORP2.2.exe");
    EXPECT_EQ(link->icon_path, directory + "HI.ico");
    EXPECT_EQ(link->icon_index, 0);
    EXPECT_EQ(link->working_directory, directory);
    EXPECT_EQ(link->description, "Start ZORP(v2.2)");
    ASSERT_TRUE(w.registry.count(record_key));
    const auto& value = w.registry.at(record_key).at("InstallPath");
    EXPECT_EQ(value.type, "REG_SZ");
    // The terminating zero is part of the stored bytes, so a value written one byte short fails
    // here.
    EXPECT_EQ(value.bytes, directory + '\0');
}

// The pause after each character of `text` where it is printed in the run.
std::vector<std::int32_t> pauses_after(const fake::World& w, const std::string& text) {
    // `written` and `pauses` grow together, one entry for each write, so a position found in the
    // text is also the position of its pauses.
    std::string written;
    std::vector<std::int32_t> pauses;
    for (const auto& event : w.events) {
        if (event.kind == fake::Event::write) {
            written += static_cast<char>(event.value);
            pauses.push_back(0);
        } else if (!pauses.empty()) {
            // What follows a write is added up until the next one, so a pause made of several
            // sleeps counts as their sum. Events before the first write are dropped, as they
            // belong to no character.
            pauses.back() += event.value;
        }
    }
    const auto at = written.find(text);
    // An empty result for a text that was never printed differs from any expectation with an entry
    // for each character, so the caller's comparison fails.
    if (at == std::string::npos) return {};
    return std::vector<std::int32_t>(pauses.begin() + at, pauses.begin() + at + text.size());
}

void expect_removed(const fake::World& w, const std::string& directory, std::string files_in = "") {
    // For a drive's root the files are looked up under "D:\", though the record named "D:\\".
    if (files_in.empty()) files_in = directory;
    EXPECT_FALSE(w.files.count(files_in + "ZORP2.2.exe"));
    EXPECT_FALSE(w.files.count(files_in + "HI.ico"));
    EXPECT_FALSE(w.files.count(desktop_link));
    EXPECT_FALSE(w.registry.count(record_key));
}

// The end of an uninstall in which no file had to be reported and the record was deleted. A file
// or folder already gone gives the same text, as its absence is passed over.
const std::string uninstall_ok = "Start to uninstall!\nregistry file deleted!\n" + texts::uninstall_closing;

// Where another program's link leads once it has swapped a folder: files of
// the installer's names that must stay as they are.
const std::string decoy_folder = "C:\\Windows\\System32\\";
// Both installed files and the shortcut, so that a write or a deletion led astray from either
// folder would hit a file that is there.
const char* const decoy_names[] = {"ZORP2.2.exe", "HI.ico", "ZORP(v2.2).lnk"};

void decoys(fake::World& w, const std::string& folder = decoy_folder) {
    // The world keeps its folders without the final separator, while the files' paths are made by
    // joining names to it, so it is cut off here.
    w.folders.insert(folder.substr(0, folder.size() - 1));
    for (const char* name : decoy_names) w.files[folder + name] = plain(std::string("decoy ") + name);
}

void expect_decoys(const fake::World& w, const std::string& folder = decoy_folder) {
    // The count catches what the contents cannot: a deleted decoy leaves fewer than three files in
    // the folder, and a new file of any other name makes more.
    std::size_t found = 0;
    for (const auto& [path, file] : w.files) {
        if (path.rfind(folder, 0) != 0) continue;
        ++found;
        // Each decoy holds its own name after "decoy ", so one overwritten, or moved onto
        // another's name, is noticed.
        EXPECT_EQ(file.data, "decoy " + path.substr(folder.size())) << path << " was changed";
        EXPECT_FALSE(file.shortcut) << path << " was written";
    }
    EXPECT_EQ(found, std::size(decoy_names)) << "a decoy was deleted or a file was added beside them";
}

// When another program swaps a folder for a link: right after the installer
// took hold of it, before the confirmation shows it, or while the
// confirmation waits for the word, which the user may take long to type.
enum class Moment { right_after_its_hold, while_the_word_is_awaited };

// Goes into the scenario's name and so into the test's name; the two texts must differ, or the two
// rows made from one swap would share a name.
std::string said(Moment moment) {
    return moment == Moment::right_after_its_hold ? "right after its hold" : "while the word is awaited";
}

// Another program swaps `swapped` for a link to `to` at `moment`; `held` is
// the folder whose hold it waits for.
void swap_at(fake::World& w, Moment moment, const std::string& held, const std::string& swapped,
             const std::string& to) {
    // The hooks run later, inside the run, when these parameters are gone; they therefore capture
    // copies. `held` matters only for the first moment, where the hook is called for each hold and
    // has to wait for the right one.
    if (moment == Moment::right_after_its_hold)
        w.after_hold = [=](fake::World&, const std::string& path) {
            // An exact match of paths: to swap a parent, `held` names the inner folder and
            // `swapped` the one above it, so the swap still comes after the inner folder has been
            // taken hold of.
            if (path == held) fake::swap_folder(swapped, to);
        };
    else
        w.while_word_awaited = [=](fake::World&) { fake::swap_folder(swapped, to); };
}

// Each file is tried and reported on its own: a failure of the first does not keep the second from
// being announced.
const std::string cant_write_both =
    "now installing D:\\Games\\ZORP2.2.exe\nCan't write D:\\Games\\ZORP2.2.exe!\n"
    "now installing D:\\Games\\HI.ico\nCan't write D:\\Games\\HI.ico!\n";
// With a file still there the record is kept, so the registry line is the failing one even though
// the key could have been deleted.
const std::string cant_delete_both =
    "Start to uninstall!\nCan't delete D:\\Games\\ZORP2.2.exe!\n"
    "Can't delete D:\\Games\\HI.ico!\ncan't delete registry file!\n" +
    texts::uninstall_closing;

// The uninstall's end where the game, still running, stays.
const std::string cant_delete_the_game =
    "Start to uninstall!\nCan't delete D:\\Games\\ZORP2.2.exe!\ncan't delete registry file!\n" +
    texts::uninstall_closing;

// A row a scenario, its fields by name.
// clang-format off
const Scenario scenarios[] = {
    {.name = "full install",
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
     .check = [](const fake::World& w) {
         expect_installed(w, "D:\\Games\\");
         // Nine characters of "D:\Games\" and the terminating zero: the size handed to the
         // registry counts the zero.
         EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes.size(), 10u);
     }},
    {.name = "install over an existing, longer file and an older install",
     .arrange = [](fake::World& w) {
         // The old files are longer than the new ones, so writing over them without cutting them
         // off would leave a tail of the old content, which the comparison of whole contents
         // finds.
         w.files["D:\\Games\\ZORP2.2.exe"] = plain(app_image + std::string(5000, 'x'));
         w.files["D:\\Games\\HI.ico"] = plain(std::string(icon_image.size() * 2, 'i'));
         // The older install brings a shortcut and a record that name E:\Old\; both must name the
         // new folder afterwards.
         installed(w, "E:\\Old\\");
     },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
     .check = [](const fake::World& w) { expect_installed(w, "D:\\Games\\"); }},
    {.name = "install into the root of a drive doubles the separator",
     .dialog = {std::string("D:\\")},
     .transcript = install_transcript("D:\\", installing("D:\\\\")),
     .check = [](const fake::World& w) { expect_installed(w, "D:\\\\", "D:\\"); }},
    {.name = "install into a folder where files cannot be created",
     .arrange = [](fake::World& w) { w.unwritable_folders.insert("D:\\Games"); },
     .transcript = install_transcript("D:\\Games",
                                      "now installing D:\\Games\\ZORP2.2.exe\nCan't write D:\\Games\\ZORP2.2.exe!\n"
                                      "now installing D:\\Games\\HI.ico\nCan't write D:\\Games\\HI.ico!\n"),
     .check = [](const fake::World& w) {
         // Files that cannot be written do not stop the install: the shortcut and the record are
         // still made, and name files that are not there.
         EXPECT_FALSE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_EQ(w.files.at(desktop_link).shortcut->target_path, "D:\\Games\\ZORP2.2.exe");
         EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games\\") + '\0');
     }},
    {.name = "a write failing half-way keeps the old file",
     .arrange = [](fake::World& w) {
         w.files["D:\\Games\\HI.ico"] = plain("old icon");
         // The limit is counted over the whole run, not for each file: the application goes
         // through complete and the icon breaks off after 100 bytes.
         w.fail_write_after = app_image.size() + 100;
     },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\") + "Can't write D:\\Games\\HI.ico!\n"),
     .check = [](const fake::World& w) {
         // The application was finished before the failure and stays installed; there is no
         // rollback of the first file when the second fails.
         EXPECT_TRUE(w.files.at("D:\\Games\\ZORP2.2.exe").data == app_image);
         EXPECT_EQ(w.files.at("D:\\Games\\HI.ico").data, "old icon");
     }},
    {.name = "a read-only or busy target is reported and stays",
     .arrange = [](fake::World& w) {
         // Two different obstacles, one for each file, that must end the same way: a read-only
         // target and one that is in use are both reported and left with their old content.
         w.files["D:\\Games\\ZORP2.2.exe"] = plain("old app", true);
         w.files["D:\\Games\\HI.ico"] = plain("old icon");
         w.files["D:\\Games\\HI.ico"].busy = true;
     },
     .transcript = install_transcript("D:\\Games",
                                      "now installing D:\\Games\\ZORP2.2.exe\nCan't write D:\\Games\\ZORP2.2.exe!\n"
                                      "now installing D:\\Games\\HI.ico\nCan't write D:\\Games\\HI.ico!\n"),
     .check = [](const fake::World& w) {
         EXPECT_EQ(w.files.at("D:\\Games\\ZORP2.2.exe").data, "old app");
         EXPECT_EQ(w.files.at("D:\\Games\\HI.ico").data, "old icon");
     }},
    {.name = "a file planted at the temporary name is left alone",
     .arrange = [](fake::World& w) { w.files["D:\\Games\\~ORP2.2.ex0"] = plain("someone else's"); },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
     .check = [](const fake::World& w) {
         // The planted file has a name the install would use for its temporary file. The install
         // must find another way to write, complete as usual, and neither overwrite this file nor
         // remove it when it tidies up.
         expect_installed(w, "D:\\Games\\");
         EXPECT_EQ(w.files.at("D:\\Games\\~ORP2.2.ex0").data, "someone else's");
     }},
    {.name = "a link at an installed name is replaced, its target untouched",
     .arrange = [](fake::World& w) {
         // A link at the installed file's name leads to a system file. Opening the name and
         // writing would go through the link, so the install has to replace the entry itself.
         fake::File link;
         link.link_to = "C:\\Windows\\system.ini";
         w.files["D:\\Games\\ZORP2.2.exe"] = link;
         w.files["C:\\Windows\\system.ini"] = plain("[boot]");
     },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
     .check = [](const fake::World& w) {
         // The entry is now a file of its own, no longer a link, and the file it led to still has
         // its content.
         EXPECT_FALSE(w.files.at("D:\\Games\\ZORP2.2.exe").link_to);
         EXPECT_EQ(w.files.at("C:\\Windows\\system.ini").data, "[boot]");
     }},
    {.name = "a link at the shortcut's name is replaced, its target untouched",
     .arrange = [](fake::World& w) {
         // The same trap on the desktop: the shortcut is saved under a fixed name, where a link
         // could lead the save to another file.
         fake::File link;
         link.link_to = "C:\\Windows\\win.ini";
         w.files[desktop_link] = link;
         w.files["C:\\Windows\\win.ini"] = plain("[fonts]");
     },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
     .check = [](const fake::World& w) {
         expect_installed(w, "D:\\Games\\");
         EXPECT_FALSE(w.files.at(desktop_link).link_to);
         EXPECT_EQ(w.files.at("C:\\Windows\\win.ini").data, "[fonts]");
     }},
    {.name = "a folder whose name ends in a dot gets nothing, nor does the folder without the dot",
     .arrange = [](fake::World& w) { w.folders.insert("D:\\Games."); },
     .dialog = {std::string("D:\\Games.")},
     .transcript = install_transcript("D:\\Games.",
                                      "now installing D:\\Games.\\ZORP2.2.exe\nCan't write D:\\Games.\\ZORP2.2.exe!\n"
                                      "now installing D:\\Games.\\HI.ico\nCan't write D:\\Games.\\HI.ico!\n"),
     .check = [](const fake::World& w) {
         for (const auto& [path, file] : w.files)
             EXPECT_EQ(path.rfind("D:\\", 0), std::string::npos) << path << " was written";
         // The shortcut and the record keep the dot: they repeat the folder the user confirmed,
         // not a tidied form of it.
         EXPECT_EQ(w.files.at(desktop_link).shortcut->target_path, "D:\\Games.\\ZORP2.2.exe");
         EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games.\\") + '\0');
     }},
    {.name = "a folder whose name ends in a space gets nothing",
     .arrange = [](fake::World& w) { w.folders.insert("D:\\Games "); },
     .dialog = {std::string("D:\\Games ")},
     .transcript = install_transcript("D:\\Games ",
                                      "now installing D:\\Games \\ZORP2.2.exe\nCan't write D:\\Games \\ZORP2.2.exe!\n"
                                      "now installing D:\\Games \\HI.ico\nCan't write D:\\Games \\HI.ico!\n"),
     .check = [](const fake::World& w) {
         // A space at the end of a name is dropped in the same way as a dot, so the whole drive is
         // searched here too.
         for (const auto& [path, file] : w.files)
             EXPECT_EQ(path.rfind("D:\\", 0), std::string::npos) << path << " was written";
         EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games \\") + '\0');
     }},
    {.name = "a folder the narrow text cannot name is refused in words, never taken for a look-alike",
     .arrange = [](fake::World& w) {
         // Both folders exist. A conversion to the narrow code page that settles for a similar
         // letter could turn the first into the second and install into a folder nobody chose.
         w.folders.insert("D:\\\u03A9mega");
         w.folders.insert("D:\\Omega");
         w.unnamable.insert("D:\\\u03A9mega");
     },
     .keys = "yyy",
     .dialog = {std::string("D:\\\u03A9mega"), std::string("D:\\Games")},
     .transcript = texts::install_banner + texts::folder_prompt + texts::unnamable_folder +
                   confirmation(texts::install_heading, "D:\\Games") + "Start to install!\n" +
                   installing("D:\\Games\\") + "creating shortcut on desktop\nRegistry value setting succeeded!\n" +
                   texts::install_closing,
     .check = [](const fake::World& w) {
         // The refused folder costs one more y: the first y opens the dialog that is refused, the
         // second the one that gives D:\Games, where the install then ends up.
         expect_installed(w, "D:\\Games\\");
         // "mega" is the part both names share, so a file in either folder is found.
         for (const auto& [path, file] : w.files) EXPECT_EQ(path.find("mega"), std::string::npos) << path;
     }},
    {.name = "a desktop the narrow text cannot name gets no shortcut",
     .arrange = [](fake::World& w) { w.unnamable.insert(w.desktop); },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
     .check = [](const fake::World& w) {
         // Without a name for the desktop there is no folder to hold and so no place for the
         // shortcut. The transcript is that of a full install all the same, and the files and the
         // record are complete.
         EXPECT_FALSE(w.files.count(desktop_link));
         EXPECT_TRUE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games\\") + '\0');
     }},
    {.name = "no shell link object: the shortcut is skipped silently",
     .arrange = [](fake::World& w) { w.shell_link_available = false; },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
     .check = [](const fake::World& w) {
         // Only the shortcut is missing; the step after it still runs and writes the record.
         EXPECT_FALSE(w.files.count(desktop_link));
         EXPECT_TRUE(w.registry.count(record_key));
     }},
    {.name = "the record key cannot be created",
     .arrange = [](fake::World& w) { w.registry_create_fails = true; },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\"), "Can't open registry!\n"),
     .check = [](const fake::World& w) { EXPECT_TRUE(w.registry.empty()); }},
    {.name = "the record value cannot be set",
     .arrange = [](fake::World& w) { w.registry_set_fails = true; },
     .transcript = install_transcript("D:\\Games", installing("D:\\Games\\"), "Registry value setting failed!\n")},
    {.name = "an install folder that cannot be held gets nothing",
     .arrange = [](fake::World& w) { w.unholdable_folders.insert("D:\\Games"); },
     .transcript = install_transcript("D:\\Games", cant_write_both),
     .check = [](const fake::World& w) {
         // The folder exists but no hold on it can be had, and without one nothing is written into
         // it; the record is still made, as after any other failure to write.
         for (const auto& [path, file] : w.files) EXPECT_EQ(path.rfind("D:\\", 0), std::string::npos) << path;
         EXPECT_TRUE(w.registry.count(record_key));
     }},
    {.name = "exit at the install confirmation",
     .arrange = [](fake::World& w) { installed(w, "E:\\Old\\"); },
     .input = "exit\n",
     .transcript = texts::install_banner + texts::folder_prompt + confirmation(texts::install_heading, "D:\\Games"),
     .early = true,
     .check = [](const fake::World& w) {
         // The confirmation comes before the first change, so leaving there keeps the older
         // install's record and writes no file into the new folder.
         EXPECT_FALSE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("E:\\Old\\") + '\0');
     }},
    {.name = "end of input at the install confirmation",
     .input = "",
     .transcript = texts::install_banner + texts::folder_prompt + confirmation(texts::install_heading, "D:\\Games"),
     .early = true,
     .check = [](const fake::World& w) {
         // Input that ends without a word counts as a refusal, not as consent.
         EXPECT_TRUE(w.files.empty());
         EXPECT_TRUE(w.registry.empty());
     }},

    {.name = "uninstall from the record",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         // A file the install did not write. It must outlive the uninstall, and its folder with
         // it.
         w.files["D:\\Games\\save.dat"] = plain("progress");
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + uninstall_ok,
     .check = [](const fake::World& w) {
         expect_removed(w, "D:\\Games\\");
         EXPECT_EQ(w.files.at("D:\\Games\\save.dat").data, "progress");
         // The uninstall removes files by name and does not try to remove the folder, even one it
         // has emptied.
         EXPECT_TRUE(w.folders.count("D:\\Games"));
     }},
    {.name = "uninstall from a root record does not add a second separator",
     .arrange = [](fake::World& w) { installed(w, "D:\\\\", "D:\\"); },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\\\") + uninstall_ok,
     .check = [](const fake::World& w) { expect_removed(w, "D:\\\\", "D:\\"); }},
    {.name = "uninstall with no record asks for the folder",
     .arrange = [](fake::World& w) {
         // Only the files are there, with neither shortcut nor record. The folder therefore comes
         // from the dialog, without a final separator, and deleting the key fails at the end
         // because there is none.
         w.files["D:\\Games\\ZORP2.2.exe"] = plain(app_image);
         w.files["D:\\Games\\HI.ico"] = plain(icon_image);
     },
     .keys = "ny",
     .transcript = texts::uninstall_banner + "Can't open registry!\n" + texts::folder_prompt +
                   confirmation(texts::uninstall_heading, "D:\\Games") +
                   "Start to uninstall!\ncan't delete registry file!\n" + texts::uninstall_closing,
     .check = [](const fake::World& w) { expect_removed(w, "D:\\Games\\"); }},
    {.name = "uninstall with the game running reports the file that stays and keeps the record",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         // A file in use cannot be deleted, which stands for the game still running.
         w.files["D:\\Games\\ZORP2.2.exe"].busy = true;
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") +
                   cant_delete_the_game,
     .check = [](const fake::World& w) {
         EXPECT_TRUE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         // The loop goes on after the file that stays: the icon and the shortcut are deleted, and
         // only the record waits for the next run.
         EXPECT_FALSE(w.files.count("D:\\Games\\HI.ico"));
         EXPECT_FALSE(w.files.count(desktop_link));
         ASSERT_TRUE(w.registry.count(record_key));
         EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games\\") + '\0');
         // The line is printed in three pieces, the words, the path and the end; each piece must
         // be paced like the rest of the text, 10 for each character.
         const std::string line = "Can't delete D:\\Games\\ZORP2.2.exe!\n";
         EXPECT_EQ(pauses_after(w, line), std::vector<std::int32_t>(line.size(), 10));
     }},
    {.name = "uninstall with a read-only game running keeps it read-only",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         w.files["D:\\Games\\ZORP2.2.exe"].busy = true;
         // A read-only file is normally deleted all the same, so its attribute has to give way
         // first. When the deletion then fails because the file is in use, the attribute must be
         // as it was.
         w.files["D:\\Games\\ZORP2.2.exe"].read_only = true;
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") +
                   cant_delete_the_game,
     .check = [](const fake::World& w) {
         ASSERT_TRUE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_TRUE(w.files.at("D:\\Games\\ZORP2.2.exe").read_only);
         EXPECT_TRUE(w.registry.count(record_key));
     }},
    {.name = "uninstall run again once the game is closed: the files gone before pass in silence",
     .arrange = [](fake::World& w) {
         // The state an uninstall leaves when the game was running: the record and the game are
         // there, the icon and the shortcut are gone. Files that are missing must not be reported,
         // and now the record goes too.
         record(w, "REG_SZ", std::string("D:\\Games\\") + '\0');
         w.files["D:\\Games\\ZORP2.2.exe"] = plain(app_image);
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + uninstall_ok,
     .check = [](const fake::World& w) { expect_removed(w, "D:\\Games\\"); }},
    {.name = "uninstall with both files held reports each; a held shortcut is passed over",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         w.files["D:\\Games\\ZORP2.2.exe"].busy = true;
         w.files["D:\\Games\\HI.ico"].busy = true;
         // The shortcut is in use as well, but the transcript has no line for it: the result of
         // deleting it is not looked at.
         w.files[desktop_link].busy = true;
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") +
                   "Start to uninstall!\nCan't delete D:\\Games\\ZORP2.2.exe!\nCan't delete D:\\Games\\HI.ico!\n"
                   "can't delete registry file!\n" +
                   texts::uninstall_closing,
     .check = [](const fake::World& w) {
         EXPECT_TRUE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_TRUE(w.files.count("D:\\Games\\HI.ico"));
         EXPECT_TRUE(w.files.count(desktop_link));
         // It is the two installed files that keep the record here, not the shortcut.
         EXPECT_TRUE(w.registry.count(record_key));
     }},
    {.name = "uninstall with only the shortcut held deletes the record",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         // With both files deletable, the one obstacle left is the shortcut, which must not keep
         // the record from being deleted.
         w.files[desktop_link].busy = true;
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + uninstall_ok,
     .check = [](const fake::World& w) {
         EXPECT_TRUE(w.files.count(desktop_link));
         EXPECT_FALSE(w.registry.count(record_key));
     }},
    {.name = "uninstall deletes read-only files but leaves a read-only shortcut",
     .arrange = [](fake::World& w) {
         // The two files and the shortcut are all read-only, but the uninstall asks for read-only
         // files to be deleted just for the first two, so the shortcut is passed over in silence.
         installed(w, "D:\\Games\\");
         w.files["D:\\Games\\ZORP2.2.exe"].read_only = true;
         w.files["D:\\Games\\HI.ico"].read_only = true;
         w.files[desktop_link].read_only = true;
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + uninstall_ok,
     .check = [](const fake::World& w) {
         EXPECT_FALSE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_FALSE(w.files.count("D:\\Games\\HI.ico"));
         // A shortcut someone has made read-only stays, and the transcript is still that of a full
         // success.
         EXPECT_TRUE(w.files.count(desktop_link));
     }},
    {.name = "uninstall from a record whose folder ends in a dot deletes nothing in the folder without it",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games.\\");
         w.folders.insert("D:\\Games.");
         // The neighbour without the dot holds files of the same names. If the recorded path lost
         // its dot on the way to the system, these would be the ones deleted.
         w.files["D:\\Games\\ZORP2.2.exe"] = plain("another install");
         w.files["D:\\Games\\HI.ico"] = plain("another icon");
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games.\\") + uninstall_ok,
     .check = [](const fake::World& w) {
         EXPECT_EQ(w.files.at("D:\\Games\\ZORP2.2.exe").data, "another install");
         EXPECT_EQ(w.files.at("D:\\Games\\HI.ico").data, "another icon");
         // The shortcut and the record belong to the recorded install and go, whatever happens in
         // the folder.
         EXPECT_FALSE(w.files.count(desktop_link));
         EXPECT_FALSE(w.registry.count(record_key));
     }},
    {.name = "uninstall with a recorded folder that cannot be held reports both files and keeps the record",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         // The folder is there but cannot be held, which is not the same as being gone: its files
         // may well exist, so both are reported and the record is kept.
         w.unholdable_folders.insert("D:\\Games");
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + cant_delete_both,
     .check = [](const fake::World& w) {
         EXPECT_TRUE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_TRUE(w.files.count("D:\\Games\\HI.ico"));
         EXPECT_TRUE(w.registry.count(record_key));
     }},
    {.name = "uninstall of a record naming a file deletes the record and nothing else",
     .arrange = [](fake::World& w) {
         // The record names a file with a separator after it. No folder can be there, so the hold
         // finds it absent, both names are passed over without a report, and the record counts as
         // used up.
         w.files["D:\\Games\\notes.txt"] = plain("the user's notes");
         record(w, "REG_SZ", std::string("D:\\Games\\notes.txt\\") + '\0');
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\notes.txt\\") +
                   uninstall_ok,
     .check = [](const fake::World& w) {
         // The file the record named must not be taken for something of the installer's.
         EXPECT_EQ(w.files.at("D:\\Games\\notes.txt").data, "the user's notes");
         EXPECT_FALSE(w.registry.count(record_key));
     }},
    {.name = "uninstall of a recorded folder that is gone deletes the record",
     .arrange = [](fake::World& w) { record(w, "REG_SZ", std::string("D:\\Gone\\") + '\0'); },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Gone\\") + uninstall_ok,
     .check = [](const fake::World& w) { EXPECT_FALSE(w.registry.count(record_key)); }},
    {.name = "uninstall of a record with a subkey keeps the key",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         // Indexing the map is enough to create the subkey, without any value. A key that has a
         // subkey is not deleted, so the registry line is the failing one although both files are
         // gone.
         w.registry[record_key + "\\Saves"];
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") +
                   "Start to uninstall!\ncan't delete registry file!\n" + texts::uninstall_closing,
     .check = [](const fake::World& w) {
         // The files are deleted before the key is tried, so a key that stays does not bring them
         // back.
         EXPECT_FALSE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_TRUE(w.registry.count(record_key));
     }},
    {.name = "uninstall with a desktop the narrow text cannot name leaves the shortcut",
     .arrange = [](fake::World& w) {
         installed(w, "D:\\Games\\");
         // Without a name the desktop cannot be held, and the deletion of the shortcut is skipped
         // when there is no hold. The record still goes, since only the two files decide about it.
         w.unnamable.insert(w.desktop);
     },
     .keys = "n",
     .dialog = {},
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + uninstall_ok,
     .check = [](const fake::World& w) {
         EXPECT_FALSE(w.files.count("D:\\Games\\ZORP2.2.exe"));
         EXPECT_TRUE(w.files.count(desktop_link));
     }},
    {.name = "exit at the uninstall confirmation",
     .arrange = [](fake::World& w) { installed(w, "D:\\Games\\"); },
     .keys = "n",
     .dialog = {},
     .input = "exit\n",
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\"),
     .early = true,
     .check = [](const fake::World& w) { expect_installed(w, "D:\\Games\\"); }},
    {.name = "end of input at the uninstall confirmation",
     .arrange = [](fake::World& w) { installed(w, "D:\\Games\\"); },
     .keys = "n",
     .dialog = {},
     .input = "\n",
     .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\"),
     .early = true,
     .check = [](const fake::World& w) { expect_installed(w, "D:\\Games\\"); }},
};
// clang-format on

// The folder, a parent or the desktop swapped for a link at each moment
// after the folder's path is known: nothing is written or deleted there or
// where the link leads, each file is reported, and the record and the
// shortcut name the folder as confirmed.
// clang-format off
std::vector<Scenario> swap_scenarios() {
    // Built by a function and not listed in the table, because each swap is wanted once for each
    // moment: six rows for each of the two, twelve in all.
    std::vector<Scenario> swaps;
    for (const Moment moment : {Moment::right_after_its_hold, Moment::while_the_word_is_awaited}) {
        const std::string when = said(moment);
        swaps.push_back(
            {.name = "an install folder swapped for a link " + when + " gets nothing, nor does the link's target",
             .arrange = [moment](fake::World& w) {
                 // The decoys stand where the link will lead, under the very names the install
                 // writes, so following the link would change them.
                 decoys(w);
                 swap_at(w, moment, "D:\\Games", "D:\\Games", "C:\\Windows\\System32");
             },
             .transcript = install_transcript("D:\\Games", cant_write_both),
             .check = [](const fake::World& w) {
                 // Both sides of the swap are checked: the decoys behind the link are untouched,
                 // and no file has appeared under the old path either.
                 expect_decoys(w);
                 for (const auto& [path, file] : w.files) EXPECT_EQ(path.rfind("D:\\", 0), std::string::npos) << path;
                 // The path was settled before the swap, so the shortcut and the record name the
                 // confirmed folder and not the link's target.
                 EXPECT_EQ(w.files.at(desktop_link).shortcut->target_path, "D:\\Games\\ZORP2.2.exe");
                 EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games\\") + '\0');
             }});
        swaps.push_back(
            {.name = "an install folder whose parent is swapped " + when + " gets nothing",
             .arrange = [moment](fake::World& w) {
                 // The chosen folder lies one level down. Once D:\Games leads to C:\Windows, the
                 // unchanged path D:\Games\ZORP leads to C:\Windows\ZORP, which is why the decoys
                 // stand there.
                 w.folders.insert("D:\\Games\\ZORP");
                 decoys(w, "C:\\Windows\\ZORP\\");
                 w.folders.insert("C:\\Windows");
                 // The hold waited for is the inner folder's, while the folder swapped is its
                 // parent: holding a folder must also guard against a change further up its path.
                 swap_at(w, moment, "D:\\Games\\ZORP", "D:\\Games", "C:\\Windows");
             },
             .dialog = {std::string("D:\\Games\\ZORP")},
             .transcript = install_transcript(
                 "D:\\Games\\ZORP",
                 "now installing D:\\Games\\ZORP\\ZORP2.2.exe\nCan't write D:\\Games\\ZORP\\ZORP2.2.exe!\n"
                 "now installing D:\\Games\\ZORP\\HI.ico\nCan't write D:\\Games\\ZORP\\HI.ico!\n"),
             .check = [](const fake::World& w) {
                 expect_decoys(w, "C:\\Windows\\ZORP\\");
                 for (const auto& [path, file] : w.files) EXPECT_EQ(path.rfind("D:\\", 0), std::string::npos) << path;
             }});
        swaps.push_back(
            {.name = "a desktop swapped for a link " + when + " gets no shortcut, nor does the link's target",
             .arrange = [moment](fake::World& w) {
                 decoys(w);
                 // Here the desktop is both the folder whose hold is waited for and the one
                 // swapped; the install folder stays as it is.
                 swap_at(w, moment, w.desktop, w.desktop, "C:\\Windows\\System32");
             },
             .transcript = install_transcript("D:\\Games", installing("D:\\Games\\")),
             .check = [](const fake::World& w) {
                 expect_decoys(w);
                 EXPECT_FALSE(w.files.count(desktop_link));
                 // The two folders are held separately, so losing the desktop costs only the
                 // shortcut: the files and the record are as after a full install.
                 EXPECT_TRUE(w.files.at("D:\\Games\\ZORP2.2.exe").data == app_image);
                 EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games\\") + '\0');
             }});
        swaps.push_back(
            {.name = "uninstall with the recorded folder swapped for a link " + when +
                     " deletes nothing and keeps the record",
             .arrange = [moment](fake::World& w) {
                 // A complete install is there first, so that deleting through the path would have
                 // real files to find on either side of the link.
                 installed(w, "D:\\Games\\");
                 decoys(w);
                 swap_at(w, moment, "D:\\Games", "D:\\Games", "C:\\Windows\\System32");
             },
             .keys = "n",
             .dialog = {},
             .transcript =
                 texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + cant_delete_both,
             .check = [](const fake::World& w) {
                 expect_decoys(w);
                 // The installed files are still in the world under their old path and must not
                 // have been deleted. As they stay, the record stays with them and the uninstall
                 // can be run again.
                 EXPECT_TRUE(w.files.at("D:\\Games\\ZORP2.2.exe").data == app_image);
                 EXPECT_TRUE(w.files.at("D:\\Games\\HI.ico").data == icon_image);
                 EXPECT_EQ(w.registry.at(record_key).at("InstallPath").bytes, std::string("D:\\Games\\") + '\0');
             }});
        swaps.push_back(
            {.name = "uninstall with a parent of the recorded folder swapped " + when + " deletes nothing",
             .arrange = [moment](fake::World& w) {
                 w.folders.insert("D:\\Games\\ZORP");
                 installed(w, "D:\\Games\\ZORP\\");
                 decoys(w, "C:\\Windows\\ZORP\\");
                 w.folders.insert("C:\\Windows");
                 // The parent is swapped, so the recorded path itself still reads the same but now
                 // leads to the decoys in C:\Windows\ZORP.
                 swap_at(w, moment, "D:\\Games\\ZORP", "D:\\Games", "C:\\Windows");
             },
             .keys = "n",
             .dialog = {},
             .transcript = texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\ZORP\\") +
                           "Start to uninstall!\nCan't delete D:\\Games\\ZORP\\ZORP2.2.exe!\n"
                           "Can't delete D:\\Games\\ZORP\\HI.ico!\ncan't delete registry file!\n" +
                           texts::uninstall_closing,
             .check = [](const fake::World& w) {
                 expect_decoys(w, "C:\\Windows\\ZORP\\");
                 EXPECT_TRUE(w.files.count("D:\\Games\\ZORP\\ZORP2.2.exe"));
                 EXPECT_TRUE(w.registry.count(record_key));
             }});
        swaps.push_back(
            {.name = "uninstall with the desktop swapped " + when + " deletes no shortcut there or where it leads",
             .arrange = [moment](fake::World& w) {
                 installed(w, "D:\\Games\\");
                 decoys(w);
                 swap_at(w, moment, w.desktop, w.desktop, "C:\\Windows\\System32");
             },
             .keys = "n",
             .dialog = {},
             .transcript =
                 texts::uninstall_banner + confirmation(texts::uninstall_heading, "D:\\Games\\") + uninstall_ok,
             .check = [](const fake::World& w) {
                 expect_decoys(w);
                 // The shortcut is left both in the real desktop folder and behind the link, and
                 // as it has no say in the record, the rest of the uninstall completes.
                 EXPECT_TRUE(w.files.count(desktop_link));
                 EXPECT_FALSE(w.files.count("D:\\Games\\ZORP2.2.exe"));
                 EXPECT_FALSE(w.registry.count(record_key));
             }});
    }
    return swaps;
}
// clang-format on

using Flows = FakeWorld;

// Joins the fake world of the other tests with a scenario as parameter, so each row runs as a test
// of its own, with its own name and a fresh world.
class Scenarios : public FakeWorld, public testing::WithParamInterface<Scenario> {};

// GoogleTest names a failed row by what this prints, not by its bytes.
void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

std::vector<Scenario> all_scenarios() {
    // The rows of the table come first and those made for the swaps after them; both kinds go
    // through the same test body.
    std::vector<Scenario> all(std::begin(scenarios), std::end(scenarios));
    for (auto& swap : swap_scenarios()) all.push_back(std::move(swap));
    return all;
}

// A row's test name: its words joined by underscores.
std::string test_name(const testing::TestParamInfo<Scenario>& info) {
    // GoogleTest accepts only letters, digits and underscores in these names, and no two alike. A
    // run of other characters becomes one underscore, with none at either end: "a read-only or
    // busy target" becomes "a_read_only_or_busy_target". Two scenarios that differ only in
    // punctuation would clash.
    std::string name;
    for (const char c : info.param.name) {
        const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (word)
            name += c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    while (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

TEST_P(Scenarios, Run) {
    const Scenario& s = GetParam();
    // Before the keys and the input are set, so a row prepares the world itself but cannot
    // override its own `keys`, `dialog` or `input` fields here.
    s.arrange(world());
    fake::type_keys("\x01");  // something that is neither Y nor N first
    fake::type_keys(s.keys);
    // Set far later than the other keys, so that it is not already waiting when a prompt looks for
    // one and cannot be taken for an answer.
    fake::type_keys("K", 1'000'000);  // the key that ends the final wait
    world().dialog_answers.assign(s.dialog.begin(), s.dialog.end());
    world().input = s.input;

    const auto outcome = run();

    // Leaving at the confirmation and running to the end both give status 0; what tells them apart
    // is `early`.
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.early, s.early);
    EXPECT_EQ(world().output, texts::first_prompt + s.transcript);
    if (!s.early) {
        // The final wait only notices that a key is there and does not take it. This also shows
        // that the scenario's own keys were all used up.
        ASSERT_EQ(world().keys.size(), 1u) << "the final key stays unread";
    }
    EXPECT_EQ(world().open_keys, 0) << "a record key was left open";
    EXPECT_EQ(world().open_files, 0);
    // Keys typed from the confirmation's heading on are meant for the word.
    for (const std::string& heading : {texts::install_heading, texts::uninstall_heading}) {
        // The last heading is the one that counts. Its position must be the length of the output
        // at the moment the keyboard was handed over to the word, so that keys typed while the
        // confirmation is still being printed are not lost.
        const auto at = world().output.rfind(heading);
        if (at != std::string::npos) {
            EXPECT_EQ(world().word_announced_at, std::optional<std::size_t>(at));
        }
    }
    EXPECT_EQ(world().open_folders, 0) << "a folder was left held, or not let go at the exit";
    // Held from the moment the folder's path is known, before the
    // confirmation shows it: the folder (where one is there) and then
    // the desktop.
    if (world().output.find(texts::check_again) != std::string::npos) {
        // A desktop that is missing or cannot be named is not held, so the rule that it is held
        // last applies only to the others.
        if (world().desktop_available && !world().unnamable.count(world().desktop)) {
            EXPECT_FALSE(world().holds.empty());
            // The expectation before it does not stop the test, and back() on an empty list would
            // be undefined.
            if (!world().holds.empty()) {
                EXPECT_EQ(world().holds.back().path, world().desktop);
            }
        }
        for (const auto& hold : world().holds) {
            // `output_at` is how much had been printed when the hold was taken. If the heading is
            // the very next text, the hold came after all earlier questions and before the user
            // was shown the path.
            const std::string after = world().output.substr(hold.output_at);
            EXPECT_TRUE(after.rfind(texts::install_heading, 0) == 0 || after.rfind(texts::uninstall_heading, 0) == 0)
                << hold.path << " held before: " << after;
        }
    } else {
        // With no confirmation shown there was no folder to act on, so none may have been held.
        EXPECT_TRUE(world().holds.empty());
    }
    // Temporary names begin with a tilde, so "\~" in a path gives one away. The single exception
    // is the file that one scenario plants and expects to find again.
    for (const auto& [path, file] : world().files)
        EXPECT_TRUE(path.find("\\~") == std::string::npos || path == "D:\\Games\\~ORP2.2.ex0")
            << "temporary file left: " << path;
    // Last, so that the checks common to all rows have been made even where a row's own check
    // stops early.
    s.check(world());
}

// The generated suite takes each row's name from test_name, so a single scenario can be picked out
// with a test filter.
INSTANTIATE_TEST_SUITE_P(Flows, Scenarios, testing::ValuesIn(all_scenarios()), test_name);

// The recorded folder must be a folder in the dialog's form and the separator
// after it, and must fit the read; anything else is no record and the folder
// is asked for.
TEST_F(Flows, UnusableRecordsAreNoRecord) {
    // 3 for "D:\", 251 letters and the final separator: the longest record that is still read. One
    // letter more makes 256 and is refused.
    const std::string long_folder = "D:\\" + std::string(251, 'a') + "\\";  // 255 characters
    ASSERT_EQ(long_folder.size(), 255u);
    const struct {
        const char* name;
        std::string type;
        std::string bytes;
        // Decides which of two transcripts is expected: the confirmation straight away, or the
        // refusal followed by the folder prompt.
        bool usable;
        // Differs from the stored bytes where the value is expanded: "%GAMES%\ZORP\" is shown as
        // "D:\Games\ZORP\".
        std::string shown;  // at the confirmation when usable
        // Whether the fake's read adds the zero that a stored value lacks. Without it, a value of
        // 256 bytes can fill the whole buffer and leave no end to find.
        bool terminator_supplied = true;
        bool unnamable = false;  // the narrow text cannot carry it
    } cases[] = {
        {"255 characters", "REG_SZ", long_folder + '\0', true, long_folder},
        {"256 characters", "REG_SZ", "D:\\" + std::string(252, 'a') + "\\" + '\0', false, ""},
        // The limit counts characters, however many bytes each takes.
        {"255 characters of two bytes", "REG_SZ", greek_folder(251) + '\0', true, greek_folder(251)},
        {"256 characters of two bytes", "REG_SZ", greek_folder(252) + '\0', false, ""},
        {"255 characters of three bytes", "REG_SZ", chinese_folder(251) + '\0', true, chinese_folder(251)},
        {"a folder the narrow text cannot name", "REG_SZ", std::string("D:\\\u03A9mega\\") + '\0', false, "", true,
         true},
        {"33,000 characters", "REG_SZ", "D:\\" + std::string(32'996, 'a') + "\\" + '\0', false, ""},
        {"a number", "REG_DWORD", std::string("\x01\0\0\0", 4), false, ""},
        {"empty", "REG_SZ", std::string(1, '\0'), false, ""},
        {"relative", "REG_SZ", std::string("Games\\") + '\0', false, ""},
        {"no separator at the end", "REG_SZ", std::string("D:\\Games") + '\0', false, ""},
        {"drive without a root", "REG_SZ", std::string("D:Games\\") + '\0', false, ""},
        {"UNC share", "REG_SZ", std::string("\\\\server\\share\\") + '\0', true, "\\\\server\\share\\"},
        {"no terminating zero", "REG_SZ", "D:\\Games\\", true, "D:\\Games\\"},
        {"no terminating zero, none supplied", "REG_SZ", "D:\\Games\\", true, "D:\\Games\\", false},
        {"256 characters filling the buffer with no zero", "REG_SZ", "D:\\" + std::string(252, 'a') + "\\", false, "",
         false},
        {"expandable", "REG_EXPAND_SZ", std::string("%GAMES%\\ZORP\\") + '\0', true, "D:\\Games\\ZORP\\"},
        {"expandable to a relative path", "REG_EXPAND_SZ", std::string("%UNSET%\\") + '\0', false, ""},
        // Only the form the folder dialog gives: a name for each level,
        // written as the system writes it.
        {"a part that climbs", "REG_SZ", std::string("D:\\Games\\..\\..\\Windows\\") + '\0', false, ""},
        {"a part that stays", "REG_SZ", std::string("D:\\Games\\.\\") + '\0', false, ""},
        {"expandable to a part that climbs", "REG_EXPAND_SZ", std::string("%GAMES%\\..\\") + '\0', false, ""},
        {"an empty part", "REG_SZ", std::string("D:\\Games\\\\Saves\\") + '\0', false, ""},
        {"two separators at the end", "REG_SZ", std::string("D:\\Games\\\\") + '\0', false, ""},
        {"a drive's root", "REG_SZ", std::string("D:\\\\") + '\0', true, "D:\\\\"},
        {"a forward slash", "REG_SZ", std::string("D:\\Games/Saves\\") + '\0', false, ""},
        {"forward slashes only", "REG_SZ", std::string("D:/Games/") + '\0', false, ""},
        {"the device namespace", "REG_SZ", std::string("\\\\?\\D:\\Games\\") + '\0', false, ""},
        {"the device namespace's other form", "REG_SZ", std::string("\\\\.\\D:\\Games\\") + '\0', false, ""},
        {"a stream", "REG_SZ", std::string("D:\\Games:saves\\") + '\0', false, ""},
        {"a stream's type", "REG_SZ", std::string("D:\\Games::$INDEX_ALLOCATION\\") + '\0', false, ""},
        {"a short name whose long name differs", "REG_SZ", std::string("D:\\GAMES~1\\") + '\0', false, ""},
        {"below a short name", "REG_SZ", std::string("D:\\GAMES~1\\Saves\\") + '\0', false, ""},
        {"a long name like a short one", "REG_SZ", std::string("D:\\GAMES~12\\") + '\0', true, "D:\\GAMES~12\\"},
        {"a UNC share's folder", "REG_SZ", std::string("\\\\server\\share\\Games\\") + '\0', true,
         "\\\\server\\share\\Games\\"},
        {"a UNC share's folder climbing", "REG_SZ", std::string("\\\\server\\share\\..\\") + '\0', false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        // Used by the expandable rows. UNSET is left undefined on purpose, so the value that
        // refers to it does not become a full path.
        world().environment["GAMES"] = "D:\\Games";
        // Gives GAMES~1 a long name that differs, which makes it a short name and the record
        // unusable. GAMES~12 has no such entry and passes as an ordinary name, although it looks
        // alike.
        world().long_names["D:\\GAMES~1"] = "D:\\Games folder";
        world().registry_supplies_terminator = c.terminator_supplied;
        if (c.unnamable) world().unnamable.insert(c.bytes);
        record(world(), c.type, c.bytes);
        // n chooses the uninstall. The keys typed later are for the folder prompt, which only an
        // unusable record brings up; with a usable one they are not needed.
        fake::type_keys("n");
        fake::type_keys("yy", 10'000);
        world().dialog_answers = {std::string("D:\\Games")};
        // Stopping at the confirmation is enough to see which folder was taken, and leaves the
        // record in place for the last check.
        world().input = "exit\n";
        run();
        // The key exists in each row, so the refusal reads "Can't read registry!"; "Can't open
        // registry!" is kept for a key that is missing. The shown path tells the two origins
        // apart: the recorded one ends in a separator, the dialog's does not.
        const std::string expected = c.usable
                                         ? texts::uninstall_banner + confirmation(texts::uninstall_heading, c.shown)
                                         : texts::uninstall_banner + "Can't read registry!\n" + texts::folder_prompt +
                                               confirmation(texts::uninstall_heading, "D:\\Games");
        EXPECT_EQ(world().output, texts::first_prompt + expected);
        // A record that is refused must not leave its key open either.
        EXPECT_EQ(world().open_keys, 0);
        EXPECT_TRUE(world().registry.count(record_key)) << "exit leaves the record";
    }
}

// However the process ends, and wherever among the file steps: no temporary
// file stays, and each installed file is its old self or the whole image.
// The run is ended as each file call begins, one run per call, until a run
// gets through them all.
TEST_F(Flows, AnInstallEndedAtAnyFileStepLeavesEachTargetOldOrWhole) {
    // Starts as true so that the first run takes place. The number of file calls need not be
    // known: `call` grows until it lies beyond the last one, and that run goes through and ends
    // the loop.
    bool ended = true;
    for (int call = 1; ended; ++call) {
        SCOPED_TRACE("ended at file call " + std::to_string(call));
        // The run before was broken off half-way, so the world is built anew with both old files
        // before the next one.
        SetUp();
        world().files["D:\\Games\\ZORP2.2.exe"] = plain("old app");
        world().files["D:\\Games\\HI.ico"] = plain("old icon");
        world().end_at_file_call = call;
        fake::type_keys("yy");
        fake::type_keys("K", 1'000'000);
        world().dialog_answers = {std::string("D:\\Games")};
        world().input = "ok\n";
        try {
            run();
            // Reached only if run() returns. When the process is ended it throws ProcessEnded
            // instead, which leaves `ended` true and lets the loop try the next call.
            ended = false;
        } catch (const fake::ProcessEnded&) {
        }

        // Checked for the runs broken off as well: the end of the process has to close what was
        // open at that moment.
        EXPECT_EQ(world().open_files, 0);
        // The count also finds leftovers under any name: a temporary file would make three in a
        // broken run. Since the shortcut is the third file, a run ended while it is being written
        // must not show it yet.
        EXPECT_EQ(world().files.size(), ended ? 2u : 3u) << "only the targets, and the shortcut once done";
        const std::string& app = world().files.at("D:\\Games\\ZORP2.2.exe").data;
        const std::string& icon = world().files.at("D:\\Games\\HI.ico").data;
        // Old or complete, with nothing in between: content that is empty or cut short matches
        // neither and fails.
        EXPECT_TRUE(app == "old app" || app == app_image);
        EXPECT_TRUE(icon == "old icon" || icon == icon_image);
        // Read as a rule of order: a new icon next to an old application must not occur. Old and
        // old, new and old, and new and new are the states allowed.
        EXPECT_TRUE(app == app_image || icon == "old icon") << "the icon is written after the application";
        if (!ended) {
            EXPECT_TRUE(app == app_image);
            EXPECT_TRUE(icon == icon_image);
        }
    }
}

TEST_F(Flows, InstallThenUninstallLeavesOnlyWhatWasThere) {
    // The user's own file, there before the install; it must be all that is left at the end.
    world().files["D:\\Games\\readme.txt"] = plain("hello");
    fake::type_keys("yy");
    fake::type_keys("K", 1'000'000);
    world().dialog_answers = {std::string("D:\\Games")};
    world().input = "ok\n";
    // Stops the test if the install left early, as the uninstall after it would then have nothing
    // to work on.
    ASSERT_FALSE(run().early);
    expect_installed(world(), "D:\\Games\\");

    // Only the console side is reset. Files, folders and the registry carry over, because the
    // uninstall has to find the record and the files the first run left.
    world().output.clear();
    // The key that ended the first run's wait is still unread, and would otherwise stand before
    // the n.
    world().keys.clear();
    fake::type_keys("n");
    fake::type_keys("K", 2'000'000);
    world().input = "ok\n";
    // The second run needs its "ok" read from the beginning of the new input, not from where the
    // first run stopped reading.
    world().input_taken = 0;
    ASSERT_FALSE(run().early);

    // The folder now comes from the record and is shown with its final separator, although the
    // user chose "D:\Games" without one. No folder prompt appears.
    EXPECT_EQ(world().output, texts::first_prompt + texts::uninstall_banner +
                                  confirmation(texts::uninstall_heading, "D:\\Games\\") + uninstall_ok);
    expect_removed(world(), "D:\\Games\\");
    // One file in the whole world, so nothing of the installer's is left on the desktop or under a
    // temporary name either.
    EXPECT_EQ(world().files.size(), 1u);
    EXPECT_EQ(world().files.at("D:\\Games\\readme.txt").data, "hello");
}

}  // namespace
