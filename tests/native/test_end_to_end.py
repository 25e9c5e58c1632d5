"""End-to-end runs of the native installer, played as a user in a terminal.

Each case starts the installer under a fresh pseudo-terminal (terminal.py)
in a world of its own (world.py): HOME, XDG_CONFIG_HOME and XDG_DESKTOP_DIR
point into a temporary folder. The cases that stop the installer (Ctrl-Z)
run it as a job of a small job-control shell (job_shell.py). The full-disk
case mounts a small tmpfs in a mount namespace of the test process's own. A
case that cannot run on this machine is skipped, with its reason.
"""
import os
import re
import shutil
import signal
import stat
import subprocess
import termios
from dataclasses import dataclass
from typing import Callable, List, Optional

import pytest

from harness import dialogue, tree
from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_DESCRIPTION, SHORTCUT_NAME
from harness.lnk import lnkinfo
from native.terminal import (TIMEOUT, RunPlan, call, continue_job, ctrl_z_and_fg, edited_by_the_terminal, freeze,
                             hang_up, held, key, let_go, mode, out, play, send, set_terminal, shell, stopped, tty)
from native.world import OWN_FILE_BYTES, World, hold, plant_record, private_tmpfs, read, write

# The texts the steps wait for, as they reach the terminal and the pipe.
(FIRST_PROMPT, INSTALL_BANNER, UNINSTALL_BANNER, FOLDER_PROMPT, INSTALL_HEADING, UNINSTALL_HEADING, CHECK_AGAIN,
 INSTALL_CLOSING, UNINSTALL_CLOSING, NO_RECORD, UNREADABLE_RECORD) = (text.encode() for text in (
     dialogue.FIRST_PROMPT, dialogue.INSTALL_BANNER, dialogue.UNINSTALL_BANNER, dialogue.FOLDER_PROMPT,
     dialogue.INSTALL_HEADING, dialogue.UNINSTALL_HEADING, dialogue.CHECK_AGAIN, dialogue.INSTALL_CLOSING,
     dialogue.UNINSTALL_CLOSING, dialogue.NO_RECORD, dialogue.UNREADABLE_RECORD))
FOLDER_PATH_TOO_LONG = dialogue.FOLDER_PATH_TOO_LONG.encode()
DIALOG_TITLE = b"Chose your installize direction:"  # the folder dialog's stand-in, on the terminal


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


def choose_folder(typed):
    """Y at the folder prompt, then the folder typed into the dialog."""
    return [out(FOLDER_PROMPT), key(b"y"), tty(DIALOG_TITLE), key(typed + b"\r"), mode("key")]


def confirm(heading, shown, typed=b"ok\r"):
    """The confirmation: the word typed once the installer reads it."""
    return [out(heading + shown + CHECK_AGAIN), mode("line"), key(typed)]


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
    fault: bool = False  # one of the faults and hostile inputs (CTest label "fault")
    slow: bool = False  # prints so much at the installer's pace that CTest should start it first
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


def uninstall_asking_for_folder(world):
    # Cancelled with an empty line, then a folder that is not there, then chosen.
    steps = [out(FIRST_PROMPT), key(b"n"), out(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT),
             key(b"y"), tty(DIALOG_TITLE), key(b"\r"), mode("key"),
             key(b"y"), tty(DIALOG_TITLE), key(world.folder.encode() + b"/missing\r"), tty(b"Not an existing folder"),
             mode("key")]
    steps += choose_folder(world.folder.encode())[1:]
    steps += confirm(UNINSTALL_HEADING, world.folder.encode()) + key_at_the_end(UNINSTALL_CLOSING)
    stdout = dialogue.asked_uninstall_transcript(world.folder, dialogue.NO_RECORD, dialogue.RECORD_KEPT).encode()
    return [RunPlan(steps, stdout, unread=1)]


def plant_files(world):
    shutil.copyfile(world.app, world.installed(APP_NAME))
    shutil.copyfile(world.icon, world.installed(ICON_NAME))


def check_files_removed(world, before):
    assert os.listdir(world.folder) == ["saves.dat"], "left in the folder"


def echo_off(specs):
    """The runs started with echo off, so that the original mode differs
    from the line mode as well as from the key mode."""
    for plan in specs:
        plan.start_without |= termios.ECHO
    return specs


def install_up_to_confirmation(world, typed, stdin=None):
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode())
    if stdin is None:
        steps += confirm(INSTALL_HEADING, world.folder.encode(), typed)
    else:
        steps += [out(INSTALL_HEADING + world.folder.encode() + CHECK_AGAIN)]
    return [RunPlan(steps, dialogue.install_up_to_confirmation(world.folder).encode(), stdin=stdin)]


def uninstall_exit_at_confirmation(world):
    steps = [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, world.install_directory().encode(), b"exit\r")
    return [RunPlan(steps, dialogue.recorded_uninstall_up_to_confirmation(world.install_directory()).encode())]


def word_from_a_pipe(world):
    # Keys still come from the terminal; the word from standard input.
    plan = uninstall_run(world)
    plan.steps = [s for s in plan.steps if not (s.kind == "mode" and s.value == "line") and s.value != b"ok\r"]
    plan.stdin = b"  \n\nok and more\n"
    return [plan]


def n_at_folder_prompt(world):
    steps = [out(FIRST_PROMPT), key(b"y"), out(INSTALL_BANNER + FOLDER_PROMPT), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, quiet_terminal=True)]


def other_keys_at_first_prompt(world):
    # Letters, digits, Enter and an arrow key do nothing and are not echoed.
    steps = [out(FIRST_PROMPT), key(b"x5\r\x1b[A#"), key(b"n"),
             out(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT), key(b"N")]
    stdout = FIRST_PROMPT + UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT
    return [RunPlan(steps, stdout, quiet_terminal=True)]


def plant_links(world):
    """Whatever is found at the footprint's names is replaced, nothing
    written through it: links to a file outside at the application and the
    shortcut, and the record's value with another type."""
    write(os.path.join(world.root, "outside"), b"outside the footprint", mode=0o444)
    os.symlink(os.path.join(world.root, "outside"), world.installed(APP_NAME))
    os.symlink(os.path.join(world.root, "outside"), world.shortcut)
    plant_record(world, "REG_DWORD", b"\x01\0\0\0")


def plant_install_with_links(world):
    world.plant_install()
    write(os.path.join(world.root, "outside"), b"outside the footprint", mode=0o444)
    for path in (world.installed(APP_NAME), world.installed(ICON_NAME), world.shortcut):
        os.unlink(path)
        os.symlink(os.path.join(world.root, "outside"), path)


def check_outside_untouched(world, before):
    outside = os.path.join(world.root, "outside")
    assert read(outside) == b"outside the footprint", "the file outside was written through a link"
    assert stat.S_IMODE(os.stat(outside).st_mode) == 0o444, "the mode of the file outside changed"


def plant_read_only_install(world):
    world.plant_install()
    os.chmod(world.installed(APP_NAME), 0o444)
    os.chmod(world.shortcut, 0o444)


def check_read_only_shortcut_kept(world, before):
    assert os.listdir(world.folder) == ["saves.dat"], "left in the folder"
    assert os.path.exists(world.shortcut), "the read-only shortcut was removed"
    assert read(world.shortcut) == b"an earlier shortcut", "the read-only shortcut changed"
    assert not os.path.lexists(world.key), "the record key is still there"


def install_over_read_only_application(world):
    plan = install_run(world)
    plan.stdout = install_output(world, failed={APP_NAME})
    plan.after = None
    return [plan]


def check_read_only_application_kept(world, before):
    assert read(world.installed(APP_NAME)) == OLDER_APPLICATION, "the read-only application was replaced"
    assert read(world.installed(ICON_NAME)) == read(world.icon), "the icon differs from the payload input"
    assert sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]), "files in the folder"


def terminal_hung_up(world):
    # Key input is gone for good: the run ends as N at the folder prompt would.
    steps = [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT), hang_up()]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, ignore_hangup_signal=True)]


def plant_install_with_subkey(world):
    world.plant_install()
    os.mkdir(os.path.join(world.key, "Extra"))


def check_key_kept(world, before):
    assert os.path.isdir(os.path.join(world.key, "Extra")), "the subkey went"
    assert os.path.exists(world.record), "the record value of a key with a subkey went"


def record_case(name, type_name, data, shown, decoys=lambda world: [], plant=None):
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
    return Case(name, runs, setup=setup, check=only_the_footprint_removed, fault=True)


def plant_decoys(world, directory):
    """Files at `directory` + each installed name; a relative `directory` is
    taken from the installer's working folder."""
    base = directory if directory.startswith("/") else os.path.join(world.home, directory)
    os.makedirs(os.path.dirname(base + APP_NAME), exist_ok=True)
    for name in (APP_NAME, ICON_NAME):
        write(base + name, b"not the installer's " + name.encode())


def folder_text_of_length(world, length):
    """An absolute folder's text, `length` characters with its trailing
    separator, inside the world."""
    prefix = world.root + "/long/"
    budget = length - len(prefix)  # each part costs its length and a separator
    parts = []
    while budget > 0:
        size = budget - 1 if budget - 1 <= 200 else min(200, budget - 3)
        assert size > 0, f"no folder of {length} characters fits under {world.root}"
        parts.append("d" * size)
        budget -= size + 1
    text = prefix + "/".join(parts) + "/"
    assert len(text) == length, f"folder text of {len(text)} characters, wanted {length}"
    return text


LONGEST_RECORD = b"/" + b"a" * 253 + b"/"  # 255 characters: the read limit with its terminator
RECORD_CASES = [
    # Read: the path is shown; "exit" leaves it alone (the folder is not there).
    Case("record of 255 characters", lambda w: [RunPlan(
        [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, LONGEST_RECORD, b"exit\r"),
        FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + LONGEST_RECORD + CHECK_AGAIN)],
        setup=lambda w: plant_record(w, "REG_SZ", LONGEST_RECORD + b"\0"), check=untouched, fault=True),
    record_case("record of 256 characters", "REG_SZ", lambda w: folder_text_of_length(w, 256).encode() + b"\0", None,
                decoys=lambda w: [folder_text_of_length(w, 256)]),
    record_case("record of 33,000 characters", "REG_SZ", lambda w: folder_text_of_length(w, 33000).encode() + b"\0",
                None),
    record_case("record without its terminating zero", "REG_SZ", lambda w: w.install_directory().encode(),
                lambda w: w.install_directory().encode()),
    record_case("expandable record", "REG_EXPAND_SZ", lambda w: b"%HOME%/../" + os.path.basename(w.folder).encode()
                + b"/\0", lambda w: w.home.encode() + b"/../" + os.path.basename(w.folder).encode() + b"/"),
    # A name that is not set stays as written, and leaves a relative path.
    record_case("expandable record that stays relative", "REG_EXPAND_SZ", lambda w: b"%ZORP_UNSET%/games/\0", None,
                decoys=lambda w: ["%ZORP_UNSET%/games/"]),
    # A reader that ignored the type would take these bytes for a folder.
    record_case("record of type DWORD", "REG_DWORD", lambda w: w.root.encode() + b"/dword/\0", None,
                decoys=lambda w: [w.root + "/dword/"]),
    record_case("empty record", "REG_SZ", lambda w: b"\0", None),
    record_case("relative record", "REG_SZ", lambda w: b"games/\0", None, decoys=lambda w: ["games/"]),
    record_case("record without the separator", "REG_SZ", lambda w: w.folder.encode() + b"\0", None,
                decoys=lambda w: [w.folder]),
]

# Where a signal can reach the installer: the steps that lead there, and what
# standard output shows by then.
PROMPTS = [
    ("first prompt", lambda w: [out(FIRST_PROMPT)], lambda w: FIRST_PROMPT),
    ("folder prompt", lambda w: [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT)],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT),
    ("folder dialog", lambda w: [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT), key(b"y"), tty(DIALOG_TITLE),
                                 mode("line")],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT),
    ("confirmation", lambda w: [out(FIRST_PROMPT), key(b"y")] + choose_folder(w.folder.encode())
     + [out(INSTALL_HEADING + w.folder.encode() + CHECK_AGAIN), mode("line")],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + w.folder.encode() + CHECK_AGAIN),
    ("final wait", lambda w: [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, w.install_directory().encode())
     + [out(UNINSTALL_CLOSING)], uninstall_output),
]
SIGNALS = [
    ("Ctrl-C", signal.SIGINT, key(b"\x03")),
    ("SIGTERM", signal.SIGTERM, send(signal.SIGTERM)),
    ("SIGABRT", signal.SIGABRT, send(signal.SIGABRT)),
]


def signal_case(prompt, signal_name, signal_number, delivery):
    where, steps, stdout = prompt

    def runs(world):
        # Echo off at the start, so that the original mode differs from the
        # line mode as well as from the key mode.
        return [RunPlan(steps(world) + [delivery], stdout(world), status=-signal_number, start_without=termios.ECHO)]
    # The final wait is reached by uninstalling an earlier install.
    return Case(f"{signal_name} at the {where}", runs, setup=World.plant_install, fault=True)


# --- Ctrl-Z ------------------------------------------------------------------------


def ctrl_z_at_each_prompt(world):
    """Stopped and brought back at every prompt of an install, which then
    finishes as if nothing had happened. Stopped by SIGSTOP, which it cannot
    see coming, it sets its mode again when continued, whatever the shell
    did with the terminal meanwhile."""
    folder = world.folder.encode()
    steps = [out(FIRST_PROMPT), send(signal.SIGSTOP), stopped(), shell("take"), set_terminal("original"),
             shell("give"), continue_job(), mode("key")]
    steps += ctrl_z_and_fg("key") + [key(b"y"), out(FOLDER_PROMPT)] + ctrl_z_and_fg("key")
    steps += [key(b"y"), tty(DIALOG_TITLE), mode("line")] + ctrl_z_and_fg("line")
    steps += [key(folder + b"\r"), mode("key"), out(INSTALL_HEADING + folder + CHECK_AGAIN), mode("line")]
    steps += ctrl_z_and_fg("line") + [key(b"ok\r"), out(INSTALL_CLOSING)] + ctrl_z_and_fg("key") + [key(b"k")]
    return [RunPlan(steps, install_output(world), unread=1, after=check_installed, job_control=True,
                    start_without=termios.ECHO)]


def ctrl_z_then_bg_at_the_confirmation(world):
    """Continued in the background, the installer leaves the terminal alone
    and is stopped again as soon as it needs it: stopped while printing the
    confirmation, by its setting of the line mode (SIGTTOU); stopped while
    reading the word, by its read (SIGTTIN). Brought to the foreground each
    time, it reads the word in line mode."""
    folder = world.folder.encode()
    in_the_background = [stopped(), mode("original"), shell("take"), continue_job(), stopped(), mode("original"),
                         shell("give"), continue_job(), mode("line")]
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder)
    steps += [out(INSTALL_HEADING), key(b"\x1a")] + in_the_background
    steps += [out(folder + CHECK_AGAIN), key(b"\x1a")] + in_the_background + [key(b"exit\r")]
    stdout = FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + folder + CHECK_AGAIN
    return [RunPlan(steps, stdout, job_control=True, start_without=termios.ECHO)]


# --- Disk full ---------------------------------------------------------------------

OLDER_APPLICATION = b"an older application"
OLDER_ICON = b"an older icon"


def fill_the_disk(world):
    """The install folder on a file system that holds older versions of both
    files and the user's own file, a page each, and room for one more copy
    of the application and no more: the new application fits beside its
    older version before it replaces it, and the icon then finds only the
    older application's page free."""
    page = os.sysconf("SC_PAGE_SIZE")
    app_pages = -(-os.path.getsize(world.app) // page)
    if os.path.getsize(world.icon) <= page:
        pytest.skip(f"the icon payload fits in one page ({page} bytes), so no file system can take the "
                    "application and then refuse the icon")
    own = read(world.other_file)
    os.unlink(world.other_file)
    private_tmpfs(world, world.folder, (3 + app_pages) * page)
    write(world.other_file, own)
    write(world.installed(APP_NAME), OLDER_APPLICATION)
    write(world.installed(ICON_NAME), OLDER_ICON)


def install_on_a_full_disk(world):
    plan = install_run(world)
    plan.stdout = install_output(world, failed={ICON_NAME})
    plan.after = None
    return [plan]


def check_icon_kept_on_a_full_disk(world, before):
    check_folder(world, icon=OLDER_ICON)
    check_record_and_shortcut(world)


# --- Ended while a file is being written ---------------------------------------------

# Each payload file is open from just before its "now installing" line until
# just after it, so a run ended while that line is still being printed ends
# while the file is written. (Where the file has no name until it is
# complete, there is no name to watch for.) The folder then holds each file
# as it was or whole, and no temporary file anywhere; the terminal has its
# mode back, except after SIGKILL, which nothing can answer.
ENDINGS = [
    ("Ctrl-C", key(b"\x03"), signal.SIGINT),
    ("Ctrl-backslash", key(b"\x1c"), signal.SIGQUIT),
    ("SIGTERM", send(signal.SIGTERM), signal.SIGTERM),
    ("SIGHUP", send(signal.SIGHUP), signal.SIGHUP),
    ("SIGKILL", send(signal.SIGKILL), signal.SIGKILL),
]
OLDER_FILES = {APP_NAME: OLDER_APPLICATION, ICON_NAME: OLDER_ICON}


def plant_older_files(world):
    for name, data in OLDER_FILES.items():
        write(world.installed(name), data)


def ended_while_writing(file_name, ending, without_unnamed_files=False):
    ending_name, delivery, signal_number = ending
    earlier = [APP_NAME, ICON_NAME][:[APP_NAME, ICON_NAME].index(file_name)]

    def runs(world):
        whole = install_output(world)
        line = dialogue.installing(world.install_directory() + file_name).encode()
        steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode())
        steps += confirm(INSTALL_HEADING, world.folder.encode())
        steps += [out(dialogue.installing(world.install_directory() + name).encode()) for name in earlier]
        steps += [out(b"now installing "), delivery]
        # Standard output must stop inside the line: the file was still open.
        cut = whole[:whole.index(line) + len(line) - 1]
        return [RunPlan(steps, cut, status=-signal_number, start_without=termios.ECHO, cut_short=True,
                        restores_terminal=signal_number != signal.SIGKILL)]

    def check(world, before):
        assert sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]), "files in the folder"
        for name, image in ((APP_NAME, read(world.app)), (ICON_NAME, read(world.icon))):
            wanted = image if name in earlier else OLDER_FILES[name]
            assert read(world.installed(name)) == wanted, f"{name} is neither the older file nor the whole image"
    where = ", without unnamed files" if without_unnamed_files else ""
    return Case(f"{ending_name} while {file_name} is written{where}", runs, setup=plant_older_files, check=check,
                fault=True, without_unnamed_files=without_unnamed_files)


# Without unnamed files the temporary file has its name from the start, and
# the handlers of the signals remove it; SIGKILL leaves it, as nothing can
# answer SIGKILL.
WRITE_ENDINGS = [ended_while_writing(name, ending) for name in (APP_NAME, ICON_NAME) for ending in ENDINGS] + [
    ended_while_writing(name, ending, without_unnamed_files=True)
    for name in (APP_NAME, ICON_NAME) for ending in ENDINGS if ending[2] != signal.SIGKILL] + [
    Case("install then uninstall without unnamed files", install_then_uninstall, check=check_install_then_uninstall,
         without_unnamed_files=True),
    Case("install over a read-only application without unnamed files", install_over_read_only_application,
         setup=lambda w: write(w.installed(APP_NAME), OLDER_APPLICATION, mode=0o444),
         check=check_read_only_application_kept, fault=True, without_unnamed_files=True),
]


# The stand-in's own temporary files, the shortcut's on the desktop and the
# record value's in its key, get the same care. They exist for a few system
# calls only, so the freeze rig holds the installer inside each window, its
# moment counted from the icon's arrival in the folder, which "creating
# shortcut on desktop" being printed (some 300 ms) keeps well apart from the
# shortcut: held on the return from the open that made the temporary file
# (the shortcut's is the first file opened after the icon; the key's folder
# and its five levels come before the record's), or as it is closed just
# before its move (the shortcut's the first close; five of the key's levels
# before the record's). While held, the run is ended; then let go. The hold
# also tells what must be found: a run ended while the file was written
# leaves the older one, a run ended at the move waits for it (the new whole
# one); and no temporary file anywhere. SIGKILL, which nothing can answer,
# leaves nothing where the file has no name yet; held at the move, the file
# has its temporary name, and SIGKILL leaves it there, whole, and the older
# file in place: the one thing a run ended can leave.
OWN_TEMPORARY_WINDOWS = [
    # what, the moment after the icon's arrival, the shortcut and the record new
    ("the shortcut's temporary is written", ("after", "openat", 1), False, False),
    ("the shortcut's temporary is moved", ("then", "close", 1), True, False),
    ("the record's temporary is written", ("after", "openat", 8), True, False),
    ("the record's temporary is moved", ("then", "close", 7), True, True),
]
OLDER_SHORTCUT = b"an earlier shortcut"


def older_record(world):
    return world.root.encode() + b"/older/\0"


def plant_older_shortcut_and_record(world):
    write(world.shortcut, OLDER_SHORTCUT)
    plant_record(world, "REG_SZ", older_record(world))


def ended_with_own_temporary(window, ending, without_unnamed_files=False):
    what, moment, shortcut_new, record_new = window
    ending_name, delivery, signal_number = ending
    # Killed at the move: the file moved last stays as it was, and its new
    # bytes stay under the temporary name.
    left_behind = signal_number == signal.SIGKILL and moment[0] == "then"
    if left_behind and record_new:
        record_new = False
        left_in = "key"
    elif left_behind:
        shortcut_new = False
        left_in = "desktop"

    def runs(world):
        folder = world.folder.encode()
        steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder)
        steps += [out(INSTALL_HEADING + folder + CHECK_AGAIN), mode("line"),
                  freeze("appears", world.installed(ICON_NAME), *moment), key(b"ok\r"), held(), delivery, let_go()]
        return [RunPlan(steps, install_output(world), status=-signal_number, start_without=termios.ECHO, cut_short=True,
                        restores_terminal=signal_number != signal.SIGKILL, leaves_temporary=left_behind)]

    def check(world, before):
        check_folder(world)
        if left_behind:
            folder = world.desktop if left_in == "desktop" else world.key
            final = SHORTCUT_NAME if left_in == "desktop" else "InstallPath.REG_SZ"
            left = [name for name in os.listdir(folder) if name != final]
            temporary = "~ORP(v2.2).ln0" if left_in == "desktop" else "~nstallPath.REG_S0"
            assert left == [temporary], f"files beside {final}: {left}"
            data = read(os.path.join(folder, left[0]))
            if left_in == "key":
                assert data == world.install_directory().encode() + b"\0", "the record left behind is not whole"
            else:
                assert data.startswith(b"L\0\0\0\x01\x14\x02\0"), "the shortcut left behind is no shortcut"
            os.remove(os.path.join(folder, left[0]))
        assert os.listdir(world.desktop) == [SHORTCUT_NAME], "files on the desktop"
        if shortcut_new:
            check_shortcut(world)
        else:
            assert read(world.shortcut) == OLDER_SHORTCUT, "the shortcut is not the older one"
        assert os.listdir(world.key) == ["InstallPath.REG_SZ"], "values in the key"
        record = world.install_directory().encode() + b"\0" if record_new else older_record(world)
        assert read(world.record) == record, "the record is not the " + ("new" if record_new else "older") + " one"
    where = ", without unnamed files" if without_unnamed_files else ""
    return Case(f"{ending_name} while {what}{where}", runs, setup=plant_older_shortcut_and_record, check=check,
                fault=True, without_unnamed_files=without_unnamed_files, frozen=True)


# Every ending that a handler answers goes through the same handler, which the
# payload's table above tries one by one; here SIGTERM stands for them all.
# SIGKILL with unnamed files: without, a named file could stay at any step.
OWN_TEMPORARY_ENDINGS = [
    ended_with_own_temporary(window, ending, unnamed_refused)
    for window in OWN_TEMPORARY_WINDOWS for ending in ENDINGS for unnamed_refused in (False, True)
    if ending[2] == signal.SIGTERM or (ending[2] == signal.SIGKILL and not unnamed_refused)]


# --- Found by trying it as a user would ---------------------------------------------

# The control characters of a new pseudo-terminal, which the runs start with.
ERASE, WORD_ERASE, KILL, LITERAL_NEXT = b"\x7f", b"\x17", b"\x15", b"\x16"


def typed_ahead(flow, typed, rest=None):
    """Keys typed while the confirmation is still being printed, before the
    word is read; `rest` typed once the typed-ahead part shows on the
    terminal. The terminal's erase, word-erase and kill characters apply to
    all of it, and the word comes out as "exit"."""
    def runs(world):
        if flow == "install":
            steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode()) + [out(INSTALL_HEADING)]
            stdout = dialogue.install_up_to_confirmation(world.folder).encode()
        else:
            steps = [out(FIRST_PROMPT), key(b"n"), out(UNINSTALL_HEADING)]
            stdout = dialogue.recorded_uninstall_up_to_confirmation(world.install_directory()).encode()
        steps.append(key(typed))
        if rest is not None:
            steps += [out(CHECK_AGAIN), tty(typed), key(rest)]
        return [RunPlan(steps, stdout)]
    return runs


def closed_input_and_output(world):
    """Started with <&- >&-: the word cannot be read, so the run leaves at
    the confirmation; nothing the installer opened took descriptor 0 or 1."""
    steps = [key(b"y"), key(b"y"), tty(DIALOG_TITLE), key(world.folder.encode() + b"\r")]
    return [RunPlan(steps, b"", closed=(0, 1))]


def install_under_a_file_size_limit(world):
    """The application fits under the limit, the icon does not: its write
    fails as any other, and the rest of the install goes on."""
    plan = install_run(world)
    plan.stdout = install_output(world, failed={ICON_NAME})
    plan.file_size_limit = (os.path.getsize(world.app) + os.path.getsize(world.icon)) // 2
    plan.after = lambda w: check_record_and_shortcut(w)
    return [plan]


def check_icon_not_written(world, before):
    assert read(world.installed(APP_NAME)) == read(world.app), "the application differs from the payload input"
    assert sorted(os.listdir(world.folder)) == sorted([APP_NAME, "saves.dat"]), "files in the folder"


def limit_between_the_images(world):
    if not os.path.getsize(world.app) < os.path.getsize(world.icon):
        pytest.skip("the application payload is not smaller than the icon, so no limit lets one through alone")


def plant_key_as_link(world):
    """The record's key is a link to another folder that holds files of its
    own, a record among them."""
    elsewhere = os.path.join(world.root, "elsewhere")
    os.makedirs(elsewhere)
    write(os.path.join(elsewhere, "InstallPath.REG_SZ"), world.install_directory().encode() + b"\0")
    write(os.path.join(elsewhere, "notes.txt"), b"someone else's notes")
    os.makedirs(os.path.dirname(world.key))
    os.symlink(elsewhere, world.key)


def uninstall_through_a_linked_key(world):
    """No record is read or deleted through the link: the key counts as
    missing, the folder is asked for, and N leaves."""
    steps = [out(FIRST_PROMPT), key(b"n"), out(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT)]


def relative_home(world):
    """HOME names a folder relative to the current one, and no XDG variable
    is set but the desktop's: there is no configuration folder, so no record
    is written, and nothing appears under the current folder."""
    world.env["HOME"] = "relative-home"
    del world.env["XDG_CONFIG_HOME"]
    plan = install_run(world)
    directory = world.install_directory()
    plan.stdout = (dialogue.install_up_to_confirmation(world.folder) + dialogue.START_INSTALL
                   + dialogue.installing(directory + APP_NAME) + dialogue.installing(directory + ICON_NAME)
                   + dialogue.SHORTCUT_CREATED + dialogue.NO_RECORD + dialogue.INSTALL_CLOSING).encode()
    plan.after = None
    return [plan]


def uninstall_with_the_application_held(world):
    """The application cannot be deleted (the game still running): the
    uninstall says so in the install's words and keeps the record, and once
    the application is let go, the same uninstall run again removes it."""
    let_go = hold(world, world.installed(APP_NAME))
    first = uninstall_run(world, dialogue.RECORD_KEPT)
    application = world.installed(APP_NAME)
    first.stdout = first.stdout.replace(dialogue.RECORD_KEPT.encode(),
                                        dialogue.cant_delete(application).encode() + dialogue.RECORD_KEPT.encode())

    def kept_then_let_go(w):
        assert sorted(os.listdir(w.folder)) == sorted([APP_NAME, "saves.dat"]), "files in the folder"
        assert read(application) == read(w.app), "the held application changed"
        assert not os.path.lexists(w.shortcut), "the shortcut is still there"
        assert read(w.record) == w.install_directory().encode() + b"\0", "the record was not kept"
        let_go()
    first.after = kept_then_let_go
    return [first, uninstall_run(world)]


def check_nothing_under_the_current_folder(world, before):
    assert not os.path.lexists(os.path.join(world.home, "relative-home")), "a tree under the current folder"
    check_folder(world)
    assert os.listdir(world.desktop) == [SHORTCUT_NAME], "unexpected desktop"


# --- Names beyond ASCII, and long ones -------------------------------------------------

CHINESE = "游戏"
GAME_CONTROLLER = "\U0001f3ae"  # beyond the Basic Multilingual Plane
# The longest folder that still installs, in UTF-16 units (what Windows
# counts): its application's path, with the separator, is 259 units.
LONGEST_FOLDER = 259 - len("/" + APP_NAME)


def folder_of_units(units, beyond_plane=False):
    """The name, under the world's root, of a folder whose path is `units`
    UTF-16 units long: nested names of Chinese letters (three bytes of UTF-8
    each, 80 at most, which a name of 255 bytes holds), with `beyond_plane`
    after a game controller (two units, one character, four bytes)."""
    def name(root):
        rest = units - len(root) - 1 - (2 if beyond_plane else 0)
        parts = []
        while rest > 0:
            size = min(80, rest)
            if rest - size == 1:  # no empty name after a separator
                size -= 1
            parts.append(CHINESE[len(parts) % 2] * size)
            rest -= size + 1
        assert rest == -1, f"no folder of {units} units fits under {root}"
        relative = (GAME_CONTROLLER if beyond_plane else "") + "/".join(parts)
        assert len((root + "/" + relative).encode("utf-16-le")) // 2 == units
        return relative
    return name


def install_then_uninstall_typed(world):
    """As install_then_uninstall, with the folder's absolute path typed into the dialog."""
    return [install_run(world, world.folder.encode()), uninstall_run(world)]


def folder_too_long(world):
    """Refused at the folder prompt, which waits again; N leaves."""
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode())
    steps += [out(FOLDER_PATH_TOO_LONG), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + FOLDER_PATH_TOO_LONG)]


NAME_CASES = [
    Case("install and uninstall in a folder named in Greek", install_then_uninstall,
         check=check_install_then_uninstall, folder_name="Ωmega", fault=True),
    Case("install and uninstall in a folder named in Chinese", install_then_uninstall,
         check=check_install_then_uninstall, folder_name=CHINESE, fault=True),
    # Some 100 characters, over 260 bytes of UTF-8.
    Case("install and uninstall in a folder named with 80 Chinese letters", install_then_uninstall,
         check=check_install_then_uninstall, folder_name=CHINESE * 40, fault=True, slow=True),
    # Counted in UTF-16 units: in bytes the first is far too long, and the
    # second is one character shorter than it is long. (lnkinfo reads a
    # character beyond the Basic Multilingual Plane as another one, so the
    # name of the folder installed into keeps within it.)
    Case("install and uninstall in a folder of 247 UTF-16 units", install_then_uninstall_typed,
         check=check_install_then_uninstall, folder_name=folder_of_units(LONGEST_FOLDER), fault=True, slow=True),
    Case("folder of 248 UTF-16 units refused", folder_too_long, check=untouched,
         folder_name=folder_of_units(LONGEST_FOLDER + 1, beyond_plane=True), fault=True),
]

FOUND_CASES = [
    Case("type-ahead erased at the uninstall confirmation", typed_ahead("uninstall", b"exot" + ERASE * 2 + b"it\r"),
         setup=World.plant_install, check=untouched, fault=True),
    Case("type-ahead killed at the install confirmation", typed_ahead("install", b"oops" + KILL + b"exit\r"),
         check=untouched, fault=True),
    Case("type-ahead word-erased at the install confirmation",
         typed_ahead("install", b"ok then" + WORD_ERASE * 2 + b"exit\r"), check=untouched, fault=True),
    Case("type-ahead edited once the word is read", typed_ahead("uninstall", b"exot", ERASE * 2 + b"it\r"),
         setup=World.plant_install, check=untouched, fault=True),
    Case("closed standard input and output", closed_input_and_output, check=untouched, fault=True),
    Case("install under a file-size limit", install_under_a_file_size_limit, setup=limit_between_the_images,
         check=check_icon_not_written, fault=True),
    Case("uninstall with the record's key a link", uninstall_through_a_linked_key, setup=plant_key_as_link,
         check=untouched, fault=True),
    Case("relative HOME", relative_home, check=check_nothing_under_the_current_folder, fault=True),
    Case("uninstall with the application held, then again", uninstall_with_the_application_held,
         setup=World.plant_install, check=lambda w, before: check_uninstalled(w), fault=True),
]

# --- The stand-in's promises, tried as a user and a hostile program would ----------


def plant_record_as_link(world):
    """The record's value is a link to a file outside the registry tree that
    names another folder."""
    write(os.path.join(world.root, "outside-record"), elsewhere(world).encode() + b"\0")
    os.unlink(world.record)
    os.symlink(os.path.join(world.root, "outside-record"), world.record)


def elsewhere(world):
    return world.root + "/elsewhere/"


def plant_record_as_fifo(world):
    """The record's value is a FIFO, which no one will ever write."""
    os.unlink(world.record)
    os.mkfifo(world.record)


def name_taken_before_the_commit(world):
    """Another program creates a file at the application's temporary name
    while its file is written: the commit takes the next name instead, and
    leaves that program's file alone."""
    taken = world.installed("~" + APP_NAME[1:-1] + "0")
    folder = world.folder.encode()
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder) + confirm(INSTALL_HEADING, folder)
    steps += [out(b"now installing "), call(lambda: write(taken, b"another program's file"))]

    def check_and_remove():
        assert read(taken) == b"another program's file", "the file at the temporary name was changed"
        os.unlink(taken)
    steps += [out(dialogue.installing(world.install_directory() + ICON_NAME).encode()), call(check_and_remove)]
    steps += key_at_the_end(INSTALL_CLOSING)
    return [RunPlan(steps, install_output(world), unread=1, after=check_installed)]


def typed_ahead_as_the_terminal_edits(typed):
    """Keys typed while the install's confirmation is still being printed:
    the installer edits and echoes them as the terminal's own line mode does
    the same keys, whose line begins with the word "exit"."""
    def runs(world):
        line, echo = edited_by_the_terminal(typed)
        assert line.split()[:1] == [b"exit"], f"the row's keys make {line!r} in the terminal's line mode"
        steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode()) + [out(INSTALL_HEADING)]
        steps.append(key(typed))
        return [RunPlan(steps, dialogue.install_up_to_confirmation(world.folder).encode(), terminal_ends_with=echo)]
    return runs


def as_the_terminal_shows(text):
    """Text written to the terminal as its own echo shows control characters
    (^[ for ESC), its line ends returning to the margin."""
    shown = b""
    for byte in text:
        if (byte < 0x20 and byte not in b"\t\n") or byte == 0x7F:
            shown += b"^" + bytes([byte ^ 0x40])
        else:
            shown += bytes([byte])
    return shown.replace(b"\n", b"\r\n")


def hostile_record(world):
    """A folder's name that would clear the screen, home the cursor and ring
    the bell."""
    return world.root.encode() + b"/games\x1b[2J\x1b[H\x07\x7f/"


def record_with_control_characters(on_terminal):
    """The uninstall shows the hostile record; "exit" leaves it."""
    def runs(world):
        record = hostile_record(world)
        steps = [out(FIRST_PROMPT), key(b"n")]
        steps += confirm(UNINSTALL_HEADING, as_the_terminal_shows(record) if on_terminal else record, b"exit\r")
        stdout = FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + record + CHECK_AGAIN
        if not on_terminal:
            return [RunPlan(steps, stdout)]
        return [RunPlan(steps, b"", stdout_on_terminal=True,
                        terminal_ends_with=as_the_terminal_shows(stdout) + b"exit\r\n")]
    return runs


def folder_with_control_characters(world):
    """The install's confirmation shows a folder whose name would clear the
    screen."""
    folder = world.folder.encode()
    shown = as_the_terminal_shows(INSTALL_HEADING + folder + CHECK_AGAIN)
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder) + [tty(shown), mode("line"), key(b"exit\r")]
    return [RunPlan(steps, b"", stdout_on_terminal=True, terminal_ends_with=shown + b"exit\r\n")]


# One case per promise broken on the way here. The desktop named from $HOME
# without a home is a case of the unit tests (tests/posix): a desktop of
# /Desktop does not exist on this machine, so no run here could tell.
PROMISE_CASES = [
    record_case("record's value a link to a file outside the registry", "REG_SZ", None, None,
                decoys=lambda w: [elsewhere(w)], plant=plant_record_as_link),
    record_case("record's value a FIFO", "REG_SZ", None, None, plant=plant_record_as_fifo),
    Case("temporary's name taken before its commit", name_taken_before_the_commit, fault=True),
    Case("type-ahead of 600 blanks, then the word", typed_ahead_as_the_terminal_edits(b" " * 600 + b"exit\r"),
         check=untouched, fault=True),
    Case("type-ahead word-erased up to punctuation", typed_ahead_as_the_terminal_edits(b"exit.x" + WORD_ERASE + ERASE + b"\r"),
         check=untouched, fault=True),
    Case("type-ahead with literal-next", typed_ahead_as_the_terminal_edits(b"exi" + LITERAL_NEXT + KILL + ERASE + b"t\r"),
         check=untouched, fault=True),
    Case("type-ahead erased a byte at a time without IUTF8",
         typed_ahead_as_the_terminal_edits("exit\u00e9".encode() + ERASE * 2 + b"\r"), check=untouched, fault=True),
    Case("type-ahead arrow key echoed as the terminal echoes it",
         typed_ahead_as_the_terminal_edits(b"exit\x1b[A" + ERASE * 3 + b"\r"), check=untouched, fault=True),
    Case("record with control characters shown on the terminal", record_with_control_characters(True),
         setup=lambda w: plant_record(w, "REG_SZ", hostile_record(w) + b"\0"), check=untouched, fault=True),
    Case("record with control characters kept in a pipe", record_with_control_characters(False),
         setup=lambda w: plant_record(w, "REG_SZ", hostile_record(w) + b"\0"), check=untouched, fault=True),
    Case("folder with control characters shown on the terminal", folder_with_control_characters,
         check=untouched, folder_name="games\x1b[2J", fault=True),
]

CASES = [
    Case("install then uninstall", install_then_uninstall, check=check_install_then_uninstall),
    Case("install and uninstall in a folder named beyond ASCII", install_then_uninstall,
         check=check_install_then_uninstall, folder_name="Spiele Größe", fault=True),
    Case("uninstall with no record asks for the folder", uninstall_asking_for_folder, setup=plant_files,
         check=check_files_removed),
    Case("exit at the install confirmation", lambda w: echo_off(install_up_to_confirmation(w, b"exit\r")),
         check=untouched, fault=True),
    Case("exit at the uninstall confirmation", lambda w: echo_off(uninstall_exit_at_confirmation(w)),
         setup=World.plant_install, check=untouched, fault=True),
    Case("end of input at the confirmation", lambda w: echo_off(install_up_to_confirmation(w, b"\x04")),
         check=untouched, fault=True),
    Case("end of piped input at the confirmation", lambda w: install_up_to_confirmation(w, None, stdin=b" \n"),
         check=untouched, fault=True),
    Case("word from a pipe", word_from_a_pipe, setup=World.plant_install,
         check=lambda w, before: check_uninstalled(w)),
    Case("N at the folder prompt", lambda w: echo_off(n_at_folder_prompt(w)), check=untouched, fault=True),
    Case("other keys ignored at the first prompt", other_keys_at_first_prompt, check=untouched),
    Case("terminal hung up", terminal_hung_up, check=untouched, fault=True),
    Case("install over links and a record of another type", lambda w: [install_run(w)], setup=plant_links,
         check=check_outside_untouched, fault=True),
    Case("uninstall removes a link itself", lambda w: [uninstall_run(w)],
         setup=plant_install_with_links,
         check=lambda w, before: (check_uninstalled(w), check_outside_untouched(w, before)), fault=True),
    Case("install over a read-only application", install_over_read_only_application,
         setup=lambda w: write(w.installed(APP_NAME), OLDER_APPLICATION, mode=0o444),
         check=check_read_only_application_kept, fault=True),
    Case("uninstall of read-only files", lambda w: [uninstall_run(w)], setup=plant_read_only_install,
         check=check_read_only_shortcut_kept, fault=True),
    Case("uninstall of a key with a subkey", lambda w: [uninstall_run(w, dialogue.RECORD_KEPT)],
         setup=plant_install_with_subkey, check=check_key_kept),
    Case("install on a full disk", install_on_a_full_disk, setup=fill_the_disk,
         check=check_icon_kept_on_a_full_disk, fault=True),
    Case("target in use", lambda w: [], fault=True,
         skip="POSIX has no share modes: a file that another process holds open can still be replaced and "
              "deleted, so no install or uninstall here is ever refused on that account"),
    Case("paths too long for the system", lambda w: [], fault=True,
         skip="the folder prompt refuses a folder whose installed files' paths pass 259 UTF-16 units, so an "
              "installed path is at most 259 units, 1,036 bytes of UTF-8, within PATH_MAX (4096), and the names "
              "added to the folder "
              "(ZORP2.2.exe, HI.ico and temporaries no longer than them) far within NAME_MAX (255): no path the "
              "installer forms can go past what the system can create"),
    Case("Ctrl-Z at each prompt", ctrl_z_at_each_prompt, fault=True),
    Case("Ctrl-Z then bg at the confirmation", ctrl_z_then_bg_at_the_confirmation, check=untouched, fault=True),
] + RECORD_CASES + [signal_case(p, *s) for p in PROMPTS for s in SIGNALS] + WRITE_ENDINGS + OWN_TEMPORARY_ENDINGS
CASES += FOUND_CASES
CASES += PROMISE_CASES + NAME_CASES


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


CASES.append(Case("no terminal", lambda w: [], check=untouched, terminal=False, fault=True))


@pytest.mark.parametrize("case", [pytest.param(case, id=slug(case.name),
                                               marks=[pytest.mark.fault] * case.fault + [pytest.mark.slow] * case.slow)
                                  for case in CASES])
def test_case(case, installer, make_world, request):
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
        plan.through = through
        plan.freeze_rig = freeze_rig
        try:
            play(installer, world, plan)
            if plan.after:
                plan.after(world)
        except AssertionError as failure:
            raise AssertionError(f"run {number}: {failure}") from None
    case.check(world, before)
