"""The folders confirmed are the folders written, played natively as root.

The installer takes hold of the install folder and the desktop as soon as
the folder's path is known (from the dialog or the record), and reaches
every file through those holds. Here another program swaps one of them, or
a parent, for a link to a decoy folder holding files of the installer's
names, either while the confirmation waits for the word or once "Start to
install!" or "Start to uninstall!" is printed: nothing in the decoy may be
created, changed or deleted, the installer reports the files of the swapped
folder as any it cannot write or delete, and the run ends with its closing
line. The
record's key folder is swapped right after the installer opens it, held
there by the freeze rig. And a folder whose name holds a character that
draws nothing, or redraws the rest of the line, is shown with that
character's code on the terminal, as its bytes in a pipe, and used by its
true name.
"""
import os
import re

import pytest

from harness import dialogue, tree
from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_NAME
from native.cases import (CHECK_AGAIN, FIRST_PROMPT, INSTALL_CLOSING, INSTALL_HEADING, UNINSTALL_HEADING,
                          UNINSTALL_CLOSING, Case, choose_folder, confirm, dialog_shown, key_at_the_end, run_case,
                          table)
from native.terminal import RunPlan, call, edited_by_the_terminal, freeze, held, key, mode, out, release, shown
from native.world import read, write

START_INSTALL = dialogue.START_INSTALL.encode()
START_UNINSTALL = dialogue.START_UNINSTALL.encode()
DECOY_NAMES = (APP_NAME, ICON_NAME, SHORTCUT_NAME)
VALUE_NAMES = ("InstallPath.REG_SZ", "InstallPath.REG_EXPAND_SZ")
OK_ECHOED = edited_by_the_terminal(b"ok\r")[1]  # the word's echo in the terminal's line mode


# --- The dialogue ------------------------------------------------------------------


# When another program acts: while the confirmation waits for the word
# (the user reading the folder, for as long as they like), or once the run
# has started.
AT_THE_WORD = "while the word is awaited"
ONCE_STARTED = "once started"


def confirmed(heading, shown_folder, acts, when):
    """The confirmation, with `acts` done as `when` says; then the start."""
    start = START_INSTALL if heading == INSTALL_HEADING else START_UNINSTALL
    steps = confirm(heading, shown_folder)
    if when == AT_THE_WORD:
        return steps[:1] + acts + steps[1:] + [out(start)]
    return steps + [out(start)] + acts


def install_steps(world, acts, when=ONCE_STARTED):
    """An install into the world's folder, with `acts` done as `when` says."""
    folder = world.folder.encode()
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder) + confirmed(INSTALL_HEADING, folder, acts, when)
    return steps + key_at_the_end(INSTALL_CLOSING)


def uninstall_steps(world, acts, when=ONCE_STARTED):
    """An uninstall of the recorded folder, with `acts` done as `when` says."""
    steps = [out(FIRST_PROMPT), key(b"n")]
    steps += confirmed(UNINSTALL_HEADING, world.install_directory().encode(), acts, when)
    return steps + key_at_the_end(UNINSTALL_CLOSING)


# --- What another program does -----------------------------------------------------


def plant_decoys(folder, names=DECOY_NAMES):
    os.makedirs(folder, exist_ok=True)
    for name in names:
        write(os.path.join(folder, name), b"decoy " + name.encode())


def aside(path):
    return path + ".aside"


def swap_for_link(path, target):
    """The folder at `path` moved aside and a link to `target` put in its place."""
    def swap():
        os.rename(path, aside(path))
        os.symlink(target, path)
    return swap


def decoy_of(world):
    return os.path.join(world.root, "decoy")


def decoy_parent_of(world):
    return os.path.join(world.root, "decoy-parent")


def parent_of(world):
    return os.path.dirname(world.folder)


def check_decoys(folder, before):
    """Nothing under the decoy folder was created, changed or deleted."""
    def under(found):
        return {path: what for path, what in found.items() if path.startswith(folder + "/")}
    differences = tree.differences(under(before), under(tree.snapshot(folder)))
    assert not differences, f"the decoy changed: {differences}"


def only_own_file(folder):
    assert sorted(os.listdir(folder)) == ["saves.dat"], f"files in the held folder: {os.listdir(folder)}"


# --- Cases -------------------------------------------------------------------------


# Which folder is swapped: the chosen one, a parent of it, or the desktop;
# each with where it is moved aside to and the decoy that its link leads to.
SWAPS = {
    "folder": (lambda w: w.folder, decoy_of),
    "parent": (parent_of, decoy_parent_of),
    "desktop": (lambda w: w.desktop, decoy_of),
}
FOLDER_IN_A_PARENT = "parent/games"


def swapped_install(which, when):
    swapped, decoy = SWAPS[which]

    def setup(world):
        plant_decoys(decoy_of(world))
        plant_decoys(os.path.join(decoy_parent_of(world), os.path.basename(world.folder)))

    def runs(world):
        failed = () if which == "desktop" else (APP_NAME, ICON_NAME)
        stdout = dialogue.install_transcript(world.folder, world.install_directory(), failed).encode()
        steps = install_steps(world, [call(swap_for_link(swapped(world), decoy(world)))], when)
        return [RunPlan(steps, stdout, unread=1)]

    def check(world, before):
        check_decoys(decoy_of(world), before)
        check_decoys(decoy_parent_of(world), before)
        record = os.path.join(world.key, "InstallPath.REG_SZ")
        assert read(record) == world.install_directory().encode() + b"\0", "the record names another folder"
        if which == "desktop":
            assert read(world.installed(APP_NAME)) == read(world.app), "the application was not installed"
            assert os.listdir(aside(world.desktop)) == [], "a shortcut on the desktop swapped away"
            return
        folder = aside(world.folder) if which == "folder" else os.path.join(aside(parent_of(world)), "games")
        only_own_file(folder)
        assert os.listdir(world.desktop) == [SHORTCUT_NAME], "the shortcut is missing"

    return Case(f"install with the {which} swapped for a link {when}", runs, setup=setup, check=check,
                folder_name=FOLDER_IN_A_PARENT if which == "parent" else "games", fault=True)


def swapped_uninstall(which, when):
    swapped, decoy = SWAPS[which]

    def setup(world):
        world.plant_install()
        plant_decoys(decoy_of(world))
        plant_decoys(os.path.join(decoy_parent_of(world), os.path.basename(world.folder)))

    def runs(world):
        directory = world.install_directory()
        failed = () if which == "desktop" else (APP_NAME, ICON_NAME)
        stdout = (dialogue.recorded_uninstall_up_to_confirmation(directory)
                  + dialogue.uninstall_progress(dialogue.RECORD_DELETED, directory, failed)).encode()
        steps = uninstall_steps(world, [call(swap_for_link(swapped(world), decoy(world)))], when)
        return [RunPlan(steps, stdout, unread=1)]

    def check(world, before):
        check_decoys(decoy_of(world), before)
        check_decoys(decoy_parent_of(world), before)
        if which == "desktop":
            assert os.listdir(aside(world.desktop)) == [SHORTCUT_NAME], "the shortcut on the swapped desktop went"
            assert not os.path.lexists(world.key), "the record stayed"
            only_own_file(world.folder)
            return
        folder = aside(world.folder) if which == "folder" else os.path.join(aside(parent_of(world)), "games")
        assert sorted(os.listdir(folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]), "the installed files went"
        assert read(os.path.join(world.key, "InstallPath.REG_SZ")) == world.install_directory().encode() + b"\0", (
            "the record went")
        assert not os.path.lexists(world.shortcut), "the shortcut stayed"

    return Case(f"uninstall with the {which} swapped for a link {when}", runs, setup=setup, check=check,
                folder_name=FOLDER_IN_A_PARENT if which == "parent" else "games", fault=True)


def swapped_after_an_open(nth, swapped, decoy):
    """An install held by the freeze rig on the return from the `nth` open
    after the icon's arrival in the folder, while `swapped` (of the world) is
    moved aside and a link to `decoy` put in its place; the run goes on as
    if nothing had happened."""
    def runs(world):
        folder = world.folder.encode()
        steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder)
        steps += [out(INSTALL_HEADING + folder + CHECK_AGAIN), mode("line"),
                  freeze("appears", world.installed(ICON_NAME), "after", "openat", nth), key(b"ok\r"),
                  shown(OK_ECHOED), held(), call(swap_for_link(swapped(world), decoy(world))), release()]
        steps += key_at_the_end(INSTALL_CLOSING)
        stdout = dialogue.install_transcript(world.folder, world.install_directory()).encode()
        return [RunPlan(steps, stdout, unread=1)]
    return runs


# The record's key folder swapped right after the installer has opened it:
# the seventh open after the icon's arrival in the folder (the shortcut's
# temporary file, then the configuration folder and the key's five levels,
# one at a time).
def decoy_key_of(world):
    return os.path.join(world.root, "decoy-key")


key_swapped_after_its_open = swapped_after_an_open(7, lambda world: world.key, decoy_key_of)

# The desktop swapped between the shortcut's creation and its move: the
# first open after the icon's arrival is the creation of the shortcut's
# temporary file. The shortcut's move checks the desktop's path again and
# puts nothing anywhere.
desktop_swapped_before_the_shortcut_moves_in = swapped_after_an_open(1, lambda world: world.desktop, decoy_of)


def check_no_shortcut_anywhere(world, before):
    check_decoys(decoy_of(world), before)
    assert os.listdir(aside(world.desktop)) == [], "a shortcut on the desktop swapped away"
    assert read(world.installed(APP_NAME)) == read(world.app), "the application was not installed"


def plant_key_and_decoy(world):
    os.makedirs(world.key)
    write(os.path.join(world.key, "InstallPath.REG_SZ"), b"older\0")
    plant_decoys(decoy_key_of(world), VALUE_NAMES)


def check_key_and_decoy(world, before):
    check_decoys(decoy_key_of(world), before)
    assert os.listdir(aside(world.key)) == ["InstallPath.REG_SZ"], "values in the key"
    assert read(os.path.join(aside(world.key), "InstallPath.REG_SZ")) == world.install_directory().encode() + b"\0", (
        "the record is not in its key")


# --- Names that draw nothing, or redraw the rest -----------------------------------

UNSEEN = re.compile("[\u200e\u200f\u202a-\u202e\u2066-\u2069\u200b-\u200d\u2060\ufeff\u061c\u3164\U000e0000-\U000e0fff]")


def as_the_terminal_shows(text):
    """Text as the installer shows it on a terminal: each character that
    draws unseen as its code, the line ends returning to the margin."""
    return UNSEEN.sub(lambda found: "<U+%04X>" % ord(found.group()), text).encode().replace(b"\n", b"\r\n")


def check_installed_by_true_name(world):
    for name, source in ((APP_NAME, world.app), (ICON_NAME, world.icon)):
        assert read(world.installed(name)) == read(source), f"{name} is not in the folder of the true name"
    assert read(os.path.join(world.key, "InstallPath.REG_SZ")) == world.install_directory().encode() + b"\0"
    assert os.listdir(world.desktop) == [SHORTCUT_NAME]


def shown_name_runs(install_on_terminal):
    """An install and then an uninstall of the folder; the one on the
    terminal shows each unseen character's code wherever the folder is
    printed, the other's standard output, a pipe, has the name's bytes. The
    folder typed into the dialog is echoed by the terminal as typed."""
    def runs(world):
        folder = world.folder.encode()
        directory = world.install_directory()
        install = dialogue.install_transcript(world.folder, directory)
        install_steps_ = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder)
        uninstall = dialogue.recorded_uninstall_transcript(directory)
        uninstall_steps_ = [out(FIRST_PROMPT), key(b"n")]
        if install_on_terminal:
            install_steps_ += confirm(INSTALL_HEADING, as_the_terminal_shows(world.folder))
            install_steps_ += key_at_the_end(INSTALL_CLOSING)
            uninstall_steps_ += confirm(UNINSTALL_HEADING, directory.encode()) + key_at_the_end(UNINSTALL_CLOSING)
            terminal = (as_the_terminal_shows(dialogue.FIRST_PROMPT + dialogue.INSTALL_BANNER + dialogue.FOLDER_PROMPT)
                        + dialog_shown(folder)
                        + as_the_terminal_shows(dialogue.confirmation(dialogue.INSTALL_HEADING, world.folder))
                        + OK_ECHOED + as_the_terminal_shows(dialogue.install_progress(directory)))
            first = RunPlan(install_steps_, b"", unread=1, stdout_on_terminal=True, terminal=terminal,
                            after=check_installed_by_true_name)
            second = RunPlan(uninstall_steps_, uninstall.encode(), unread=1)
        else:
            install_steps_ += confirm(INSTALL_HEADING, folder) + key_at_the_end(INSTALL_CLOSING)
            uninstall_steps_ += confirm(UNINSTALL_HEADING, as_the_terminal_shows(directory))
            uninstall_steps_ += key_at_the_end(UNINSTALL_CLOSING)
            first = RunPlan(install_steps_, install.encode(), unread=1, after=check_installed_by_true_name)
            terminal = (as_the_terminal_shows(dialogue.recorded_uninstall_up_to_confirmation(directory)) + OK_ECHOED
                        + as_the_terminal_shows(dialogue.uninstall_progress()))
            second = RunPlan(uninstall_steps_, b"", unread=1, stdout_on_terminal=True, terminal=terminal)
        return [first, second]
    return runs


def check_uninstalled_by_true_name(world, before):
    assert os.listdir(world.folder) == ["saves.dat"], "left in the folder"
    assert not os.path.lexists(world.shortcut), "the shortcut stayed"
    assert not os.path.lexists(world.key), "the record stayed"


SHOWN_NAMES = [
    ("a right-to-left override", "Games\u202egpj.exe", True),
    ("a zero-width space", "Gam\u200bes", False),
    ("a word joiner and a byte order mark", "Ga\u2060mes\ufeff", True),
    ("an Arabic letter mark and a tag character", "Ga\u061cmes\U000e0067", True),
    ("a Hangul filler", "Games\u3164", False),
]

CASES = [swapped_install(which, when) for when in (AT_THE_WORD, ONCE_STARTED) for which in SWAPS] + [
    swapped_uninstall(which, when) for when in (AT_THE_WORD, ONCE_STARTED) for which in SWAPS] + [
    Case("install with the record's key swapped for a link right after its open", key_swapped_after_its_open,
         setup=plant_key_and_decoy, check=check_key_and_decoy, fault=True, frozen=True),
    Case("install with the desktop swapped for a link between the shortcut's creation and its move",
         desktop_swapped_before_the_shortcut_moves_in, setup=lambda world: plant_decoys(decoy_of(world)),
         check=check_no_shortcut_anywhere, fault=True, frozen=True),
] + [
    Case(f"folder named with {what}, {'installed' if on_terminal else 'uninstalled'} on the terminal",
         shown_name_runs(on_terminal), check=check_uninstalled_by_true_name, folder_name=name, fault=True)
    for what, name, on_terminal in SHOWN_NAMES
]


@pytest.mark.parametrize("case", table(CASES))
def test_case(case, installer, make_world, request):
    run_case(case, installer, make_world, request)
