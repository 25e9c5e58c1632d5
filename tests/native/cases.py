"""What the native end-to-end suites share: a case of their tables (Case),
the checks of the footprint, the dialogue played step by step, and the run
of one case.

Each case starts the installer under a fresh pseudo-terminal (terminal.py)
in a world of its own (world.py): HOME, XDG_CONFIG_HOME and XDG_DESKTOP_DIR
point into a temporary folder. The cases that stop the installer (Ctrl-Z)
run it as a job of a small job-control shell (job_shell.py). A case that
cannot run on this machine is skipped, with its reason. The suites, by
concern: the user's flows (test_end_to_end.py), faults and hostile input
(test_faults.py), the ways a run ends (test_endings.py), folders named beyond
ASCII and long ones (test_names.py), the stand-in's promises
(test_promises.py), and the folders held while the installer works in them
(test_held_folders.py).
"""
import os
import re
import stat
import subprocess
from dataclasses import dataclass
from typing import Callable, List, Optional

import pytest

from harness import dialogue, tree
from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_DESCRIPTION, SHORTCUT_NAME
from harness.lnk import lnkinfo
from native.terminal import TIMEOUT, RunPlan, edited_by_the_terminal, key, mode, out, play, shown, tty
from native.world import OWN_FILE_BYTES, World, plant_record, read, write

# The texts the steps wait for, as they reach the terminal and the pipe.
(FIRST_PROMPT, INSTALL_BANNER, UNINSTALL_BANNER, FOLDER_PROMPT, INSTALL_HEADING, UNINSTALL_HEADING, CHECK_AGAIN,
 INSTALL_CLOSING, UNINSTALL_CLOSING, NO_RECORD, UNREADABLE_RECORD) = (text.encode() for text in (
     dialogue.FIRST_PROMPT, dialogue.INSTALL_BANNER, dialogue.UNINSTALL_BANNER, dialogue.FOLDER_PROMPT,
     dialogue.INSTALL_HEADING, dialogue.UNINSTALL_HEADING, dialogue.CHECK_AGAIN, dialogue.INSTALL_CLOSING,
     dialogue.UNINSTALL_CLOSING, dialogue.NO_RECORD, dialogue.UNREADABLE_RECORD))
FOLDER_PATH_TOO_LONG = dialogue.FOLDER_PATH_TOO_LONG.encode()
DIALOG_TITLE = b"Chose your installize direction:"  # the folder dialog's stand-in, on the terminal
# The stand-in's last line when it gives no folder, as the terminal shows it.
NO_FOLDER_CHOSEN = b"No folder chosen: press y to type a folder again, n to exit.\r\n"


# --- Checks of the footprint -----------------------------------------------------


def check_folder(world, app=None, icon=None):
    """The install folder holds the two files, plain files with these
    contents (the payload inputs by default), and the user's own file."""
    for name, wanted in ((APP_NAME, app or read(world.app)), (ICON_NAME, icon or read(world.icon))):
        path = world.installed(name)
        assert os.path.lexists(path) and stat.S_ISREG(os.lstat(path).st_mode), f"{name} is not a plain file"
        got = read(path)
        assert got == wanted, f"{name} holds {len(got)} bytes, wanted {len(wanted)}"
    assert sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]), "files in the folder"
    assert read(world.other_file) == OWN_FILE_BYTES, "the user's own file changed"


def check_installed(world):
    check_folder(world)
    check_record_and_shortcut(world)


def check_record_and_shortcut(world):
    assert sorted(os.listdir(world.key)) == ["InstallPath.REG_SZ"], "unexpected values"
    assert read(world.record) == world.install_directory().encode() + b"\0", "the record's value"
    assert os.listdir(world.desktop) == [SHORTCUT_NAME], "unexpected desktop"
    check_shortcut(world)


def check_shortcut(world):
    assert stat.S_ISREG(os.lstat(world.shortcut).st_mode), "the shortcut is not a plain file"
    fields = lnkinfo(world.shortcut)
    directory = world.install_directory()
    wanted = {
        "Local path": directory + APP_NAME,
        "Working directory": directory,
        "Icon location": directory + ICON_NAME,
        "Icon index": "0",
        "Description": SHORTCUT_DESCRIPTION,
        "File size": f"{os.path.getsize(world.app)} bytes",
    }
    for name, value in wanted.items():
        assert fields.get(name) == value, f"the shortcut's {name}"


def check_uninstalled(world):
    assert os.path.isdir(world.folder), "the folder itself was removed"
    assert os.listdir(world.folder) == ["saves.dat"], "left in the folder"
    assert read(world.other_file) == OWN_FILE_BYTES, "the user's own file changed"
    assert not os.path.lexists(world.shortcut), "the shortcut is still there"
    assert not os.path.lexists(world.key), "the record key is still there"


# --- The dialogue, step by step --------------------------------------------------


def as_the_terminal_shows(text):
    """Text written to the terminal as its own echo shows control characters
    (^[ for ESC), its line ends returning to the margin."""
    text_shown = b""
    for byte in text:
        if (byte < 0x20 and byte not in b"\t\n") or byte == 0x7F:
            text_shown += b"^" + bytes([byte ^ 0x40])
        else:
            text_shown += bytes([byte])
    return text_shown.replace(b"\n", b"\r\n")


def dialog_opened():
    """The folder dialog's stand-in as the terminal shows it: its title and
    prompt."""
    return as_the_terminal_shows(DIALOG_TITLE + b"\nType the folder's path and press Enter (an empty line cancels): ")


def dialog_shown(typed):
    """The folder dialog, then the folder typed and its Enter, echoed by the
    terminal's line mode."""
    return dialog_opened() + edited_by_the_terminal(typed + b"\r")[1]


def choose_folder(typed, then="ahead"):
    """Y at the folder prompt, then the folder typed into the dialog; `then`
    the mode that follows: the confirmation's, for keys typed ahead of the
    word, or "key" where the word comes from a pipe or no confirmation
    follows."""
    return [out(FOLDER_PROMPT), key(b"y"), tty(DIALOG_TITLE), key(typed + b"\r"), shown(dialog_shown(typed)),
            mode(then)]


def confirm(heading, text_shown, typed=b"ok\r"):
    """The confirmation: the word typed once the installer reads it, echoed
    by the terminal's line mode."""
    return [out(heading + text_shown + CHECK_AGAIN), mode("line"), key(typed), shown(edited_by_the_terminal(typed)[1])]


def key_at_the_end(closing):
    """The key that ends the run, pressed while the closing message is still
    being printed: the final wait sees it at once, without a pause."""
    return [out(closing[:len(closing) // 2]), key(b"k")]


def install_output(world, failed=()):
    """A whole install into the world's folder; `failed` names the files that cannot be written."""
    return dialogue.install_transcript(world.folder, world.install_directory(), failed).encode()


def install_run(world, typed=None):
    """A whole install; the folder typed as given (a messy relative path by
    default, which the dialog tidies)."""
    typed = typed if typed is not None else b"../" + os.path.basename(world.folder).encode() + b"/./"
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(typed) + confirm(INSTALL_HEADING, world.folder.encode())
    steps += key_at_the_end(INSTALL_CLOSING)
    return RunPlan(steps, install_output(world), unread=1, after=check_installed)


def uninstall_output(world, record_line=dialogue.RECORD_DELETED):
    return dialogue.recorded_uninstall_transcript(world.install_directory(), record_line).encode()


def uninstall_run(world, record_line=dialogue.RECORD_DELETED):
    """A whole uninstall of the recorded folder."""
    steps = [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, world.install_directory().encode())
    steps += key_at_the_end(UNINSTALL_CLOSING)
    return RunPlan(steps, uninstall_output(world, record_line), unread=1)


# --- Cases -----------------------------------------------------------------------


@dataclass
class Case:
    name: str
    runs: Callable[[World], List[RunPlan]]
    setup: Callable[[World], None] = lambda world: None  # may skip the case
    check: Callable[[World, dict], None] = lambda world, before: None
    folder_name: str = "games"
    terminal: bool = True
    fault: bool = False  # one of the faults and hostile inputs (pytest -m fault)
    slow: bool = False  # prints so much at the installer's pace that its suite starts it first (tests/conftest.py)
    skip: Optional[str] = None  # why the case cannot arise on this system at all
    without_unnamed_files: bool = False  # run as on a file system that cannot make unnamed files (O_TMPFILE)
    frozen: bool = False  # held by the freeze rig at a moment of the run


def untouched(world, before):
    differences = tree.differences(before, tree.snapshot(world.root))
    assert not differences, "files, shortcut or record changed"


def only_the_footprint_removed(world, before):
    """The chosen folder's two files, the shortcut and the record key went;
    nothing else anywhere in the world changed."""
    check_uninstalled(world)
    footprint = {world.installed(APP_NAME), world.installed(ICON_NAME), world.shortcut, world.key}

    def outside(found):
        return {path: what for path, what in found.items()
                if path not in footprint and not path.startswith(world.key + "/")}
    differences = tree.differences(outside(before), outside(tree.snapshot(world.root)))
    assert not differences, "changed outside the footprint"


def install_then_uninstall(world):
    return [install_run(world), uninstall_run(world)]


def check_install_then_uninstall(world, before):
    check_uninstalled(world)


def record_case(name, type_name, data, shown, decoys=lambda world: [], plant=None, folder_name="games"):
    """Uninstall over an earlier install whose record value is planted (by
    `plant`, given the world, when the value is no plain file):
    `shown` is what the confirmation shows of a record that is read, or None
    for a record that is no record, when the folder is asked for and the
    install folder chosen. Files planted at the names an uninstall would
    delete if it used the value anyway (`decoys`, folders' texts as the
    uninstall would append the file names to them) must outlive the run,
    as must everything else outside the footprint."""
    def setup(world):
        world.plant_install()
        if plant:
            plant(world)
        else:
            plant_record(world, type_name, data(world))
        for directory in decoys(world):
            plant_decoys(world, directory)

    def runs(world):
        folder = world.folder.encode()
        steps = [out(FIRST_PROMPT), key(b"n")]
        stdout = FIRST_PROMPT + UNINSTALL_BANNER
        if shown is None:
            steps += [out(UNINSTALL_BANNER + UNREADABLE_RECORD)] + choose_folder(folder)
            steps += confirm(UNINSTALL_HEADING, folder)
            stdout += UNREADABLE_RECORD + FOLDER_PROMPT + UNINSTALL_HEADING + folder + CHECK_AGAIN
        else:
            steps += confirm(UNINSTALL_HEADING, shown(world))
            stdout += UNINSTALL_HEADING + shown(world) + CHECK_AGAIN
        steps += key_at_the_end(UNINSTALL_CLOSING)
        stdout += dialogue.uninstall_progress().encode()
        return [RunPlan(steps, stdout, unread=1)]
    return Case(name, runs, setup=setup, check=only_the_footprint_removed, fault=True, folder_name=folder_name)


def plant_decoys(world, directory):
    """Files at `directory` + each installed name; a relative `directory` is
    taken from the installer's working folder."""
    base = directory if directory.startswith("/") else os.path.join(world.home, directory)
    os.makedirs(os.path.dirname(base + APP_NAME), exist_ok=True)
    for name in (APP_NAME, ICON_NAME):
        write(base + name, b"not the installer's " + name.encode())


# The files an install finds in the folder, in the faults and the endings.
OLDER_APPLICATION = b"an older application"
OLDER_ICON = b"an older icon"


def slug(name):
    return re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")


# --- Without a terminal ------------------------------------------------------------


def run_without_terminal(installer, world):
    """No controlling terminal at all: one line on standard error, status 1."""
    result = subprocess.run([installer], stdin=subprocess.DEVNULL, capture_output=True, env=world.env,
                            start_new_session=True, timeout=TIMEOUT)
    assert result.returncode == 1, "exit status"
    assert result.stdout == b"", "standard output is not empty"
    assert re.fullmatch(rb"[^\n]+\n", result.stderr) is not None, "not one line on standard error"


# --- The tables and the run of a case ------------------------------------------------


def table(cases):
    """The cases as pytest's parameters, each named by its slug and marked
    as the table says."""
    return [pytest.param(case, id=slug(case.name),
                         marks=[pytest.mark.fault] * case.fault + [pytest.mark.slow] * case.slow) for case in cases]


def run_case(case, installer, make_world, request):
    """Plays the case's runs in a world of its own (a case that cannot
    arise here is skipped), each checked as its plan says, then the case's
    own check."""
    if case.skip:
        pytest.skip(case.skip)
    through = request.getfixturevalue("without_unnamed_files") if case.without_unnamed_files else None
    freeze_rig = request.getfixturevalue("freeze_rig") if case.frozen else None
    world = make_world(case.folder_name)
    case.setup(world)
    before = tree.snapshot(world.root)
    if not case.terminal:
        run_without_terminal(installer, world)
    for number, plan in enumerate(case.runs(world), 1):
        plan.through = through or plan.through
        plan.freeze_rig = freeze_rig
        try:
            play(installer, world, plan)
            if plan.after:
                plan.after(world)
        except AssertionError as failure:
            raise AssertionError(f"run {number}: {failure}") from None
    case.check(world, before)
