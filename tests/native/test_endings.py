"""The ways a run of the native installer ends, played in a terminal
(cases.py): the terminal hung up, signals at each prompt, Ctrl-Z and the
shell's fg and bg, and a run ended while a payload file or one of the
stand-in's own temporary files is written.
"""
import os
import signal
import termios

import pytest

from harness import dialogue
from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_NAME
from native.cases import (CHECK_AGAIN, DIALOG_TITLE, FIRST_PROMPT, FOLDER_PROMPT, INSTALL_BANNER, INSTALL_CLOSING,
                          INSTALL_HEADING, OLDER_APPLICATION, OLDER_ICON, UNINSTALL_CLOSING, UNINSTALL_HEADING, Case,
                          as_the_terminal_shows, check_folder, check_installed, check_shortcut, choose_folder, confirm,
                          dialog_opened, install_output, run_case, table, uninstall_output, untouched)
from native.terminal import (RunPlan, continue_job, ctrl_z_and_fg, edited_by_the_terminal, freeze, hang_up, held, key,
                             let_go, mode, out, send, set_terminal, shell, shown, stopped, tty)
from native.world import World, plant_record, read, write


def terminal_hung_up(world):
    # Key input is gone for good: the run ends as N at the folder prompt would.
    steps = [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT), hang_up()]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, ignore_hangup_signal=True)]


# Where a signal can reach the installer: the steps that lead there, what
# standard output shows by then, and whether a line is read there (the
# terminal's line mode echoes a signal character).
PROMPTS = [
    ("first prompt", lambda w: [out(FIRST_PROMPT)], lambda w: FIRST_PROMPT, False),
    ("folder prompt", lambda w: [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT)],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, False),
    ("folder dialog", lambda w: [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT), key(b"y"), tty(DIALOG_TITLE),
                                 shown(dialog_opened()), mode("line")],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, True),
    ("confirmation", lambda w: [out(FIRST_PROMPT), key(b"y")] + choose_folder(w.folder.encode())
     + [out(INSTALL_HEADING + w.folder.encode() + CHECK_AGAIN), mode("line")],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + w.folder.encode() + CHECK_AGAIN, True),
    ("final wait", lambda w: [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, w.install_directory().encode())
     + [out(UNINSTALL_CLOSING)], uninstall_output, False),
]
# Each signal whose handler gives the terminal its mode back, as a user or
# the system sends it.
SIGNALS = [
    ("Ctrl-C", signal.SIGINT, key(b"\x03")),
    ("Ctrl-backslash", signal.SIGQUIT, key(b"\x1c")),
    ("SIGTERM", signal.SIGTERM, send(signal.SIGTERM)),
    ("SIGHUP", signal.SIGHUP, send(signal.SIGHUP)),
    ("SIGABRT", signal.SIGABRT, send(signal.SIGABRT)),
]


def signal_case(prompt, signal_name, signal_number, delivery):
    where, steps, stdout, reads_line = prompt
    echo = [shown(as_the_terminal_shows(delivery.value))] if reads_line and delivery.kind == "key" else []

    def runs(world):
        # Echo off at the start, so that the original mode differs from the
        # line mode as well as from the key mode.
        return [RunPlan(steps(world) + [delivery] + echo, stdout(world), status=-signal_number,
                        start_without=termios.ECHO)]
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
    # In line mode the terminal echoes Ctrl-Z, in key mode nothing.
    steps += [key(b"y"), tty(DIALOG_TITLE), mode("line")] + ctrl_z_and_fg("line") + [shown(dialog_opened() + b"^Z")]
    steps += [key(folder + b"\r"), shown(edited_by_the_terminal(folder + b"\r")[1]), mode("ahead"),
              out(INSTALL_HEADING + folder + CHECK_AGAIN), mode("line")]
    steps += ctrl_z_and_fg("line") + [shown(b"^Z"), key(b"ok\r"), shown(b"ok\r\n"), out(INSTALL_CLOSING)]
    steps += ctrl_z_and_fg("key") + [key(b"k")]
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
    # Each Ctrl-Z is echoed as the line mode echoes it, the first one typed ahead of the word.
    steps += [out(INSTALL_HEADING), key(b"\x1a"), shown(b"^Z")] + in_the_background
    steps += [out(folder + CHECK_AGAIN), key(b"\x1a"), shown(b"^Z")] + in_the_background
    steps += [key(b"exit\r"), shown(b"exit\r\n")]
    stdout = FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + folder + CHECK_AGAIN
    return [RunPlan(steps, stdout, job_control=True, start_without=termios.ECHO)]


# --- Ended while a file is being written ---------------------------------------------

# Each payload file is written in one call once its "now installing" line
# is out: its temporary file made, written and moved over the older file in
# a few system calls, so the freeze rig holds the installer inside that
# window, on the return from the open that made the temporary file (the
# first file opened after the confirmation is the application's, the next
# the icon's; the moment comes at once, the older application being there
# already, and the opens are counted from the confirmation on). While held,
# the run is ended; then let go. Standard output stops after the file's line,
# before the next. (Where the file has no name until it is complete, there is
# no name to watch for.) The folder then holds each file as it was or whole,
# and no temporary file anywhere; the terminal has its mode back, except
# after SIGKILL, which nothing can answer.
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
        folder = world.folder.encode()
        moment = ("reaches", world.installed(APP_NAME), 1, "after", "openat", len(earlier) + 1)
        steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder)
        steps += [out(INSTALL_HEADING + folder + CHECK_AGAIN), mode("line"), freeze(*moment), key(b"ok\r"),
                  shown(b"ok\r\n"), held()]
        steps += [out(dialogue.installing(world.install_directory() + name).encode()) for name in earlier]
        steps += [out(line), delivery, let_go()]
        # Standard output stops after the line, before the next: the file was being written.
        cut = whole[:whole.index(line) + len(line)]
        return [RunPlan(steps, cut, status=-signal_number, start_without=termios.ECHO, cut_short=True,
                        restores_terminal=signal_number != signal.SIGKILL)]

    def check(world, before):
        assert sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]), "files in the folder"
        for name, image in ((APP_NAME, read(world.app)), (ICON_NAME, read(world.icon))):
            wanted = image if name in earlier else OLDER_FILES[name]
            assert read(world.installed(name)) == wanted, f"{name} is neither the older file nor the whole image"
    where = ", without unnamed files" if without_unnamed_files else ""
    return Case(f"{ending_name} while {file_name} is written{where}", runs, setup=plant_older_files, check=check,
                fault=True, without_unnamed_files=without_unnamed_files, frozen=True)


# Without unnamed files the temporary file has its name from the start, and
# the handlers of the signals remove it; SIGKILL leaves it, as nothing can
# answer SIGKILL.
WRITE_ENDINGS = [ended_while_writing(name, ending) for name in (APP_NAME, ICON_NAME) for ending in ENDINGS] + [
    ended_while_writing(name, ending, without_unnamed_files=True)
    for name in (APP_NAME, ICON_NAME) for ending in ENDINGS if ending[2] != signal.SIGKILL]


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
                  freeze("appears", world.installed(ICON_NAME), *moment), key(b"ok\r"), shown(b"ok\r\n"), held(),
                  delivery, let_go()]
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


CASES = [
    Case("terminal hung up", terminal_hung_up, check=untouched, fault=True),
    Case("Ctrl-Z at each prompt", ctrl_z_at_each_prompt, fault=True),
    Case("Ctrl-Z then bg at the confirmation", ctrl_z_then_bg_at_the_confirmation, check=untouched, fault=True),
] + [signal_case(p, *s) for p in PROMPTS for s in SIGNALS] + WRITE_ENDINGS + OWN_TEMPORARY_ENDINGS


@pytest.mark.parametrize("case", table(CASES))
def test_case(case, installer, make_world, request):
    run_case(case, installer, make_world, request)
