"""The user's flows through the native installer, played in a terminal
(cases.py): installs and uninstalls, the ways out at each prompt, the lines
the folder dialog's stand-in takes no folder from, the word from a pipe, the
keys each prompt ignores, and the run without a terminal.
"""
import os
import shutil
import termios

import pytest

from harness import dialogue
from harness.dialogue import APP_NAME, ICON_NAME
from native.cases import (CHECK_AGAIN, DIALOG_TITLE, FIRST_PROMPT, FOLDER_PROMPT, INSTALL_BANNER, INSTALL_HEADING,
                          NO_FOLDER_CHOSEN, NO_RECORD, UNINSTALL_BANNER, UNINSTALL_CLOSING, UNINSTALL_HEADING, Case,
                          check_install_then_uninstall, check_uninstalled, choose_folder, confirm, dialog_opened,
                          dialog_shown, install_then_uninstall, key_at_the_end, run_case, table, uninstall_run,
                          untouched)
from native.terminal import RunPlan, edited_by_the_terminal, key, mode, out, shown, tty
from native.world import World


def uninstall_asking_for_folder(world):
    # Cancelled with an empty line, then a folder that is not there, then chosen.
    missing = world.folder.encode() + b"/missing"
    steps = [out(FIRST_PROMPT), key(b"n"), out(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT),
             key(b"y"), tty(DIALOG_TITLE), key(b"\r"), tty(NO_FOLDER_CHOSEN),
             shown(dialog_shown(b"") + NO_FOLDER_CHOSEN), mode("key"),
             key(b"y"), tty(DIALOG_TITLE), key(missing + b"\r"), tty(NO_FOLDER_CHOSEN),
             shown(dialog_shown(missing) + b"Not an existing folder: " + missing + b"\r\n" + NO_FOLDER_CHOSEN),
             mode("key")]
    steps += choose_folder(world.folder.encode())[1:]
    steps += confirm(UNINSTALL_HEADING, world.folder.encode()) + key_at_the_end(UNINSTALL_CLOSING)
    stdout = dialogue.asked_uninstall_transcript(world.folder, dialogue.NO_RECORD, dialogue.RECORD_KEPT).encode()
    return [RunPlan(steps, stdout, unread=1)]


def no_folder_from_the_line(typed, said=lambda world: b""):
    """The folder dialog's stand-in given a line it takes no folder from
    (`typed`, given the world: the line's keys and its end): it says why
    (`said`, as the terminal shows it) and what the keys do now, and the
    installer waits at the folder prompt again, where N leaves."""
    def runs(world):
        keys = typed(world)
        steps = [out(FIRST_PROMPT), key(b"y"), out(INSTALL_BANNER + FOLDER_PROMPT), key(b"y"), tty(DIALOG_TITLE),
                 key(keys), tty(NO_FOLDER_CHOSEN),
                 shown(dialog_opened() + edited_by_the_terminal(keys)[1] + said(world) + NO_FOLDER_CHOSEN),
                 mode("key"), key(b"n")]
        return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT)]
    return runs


def refused(path, why):
    """A line naming `path` (given the world), which the dialog refuses
    with `why`."""
    return no_folder_from_the_line(lambda w: path(w) + b"\r", lambda w: why + path(w) + b"\r\n")


NOT_A_FOLDER = b"Not an existing folder: "
TOO_LONG = b"The path is too long (at most 259 characters): "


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
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode(), "ahead" if stdin is None else "key")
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
    plan.steps = [s for s in plan.steps
                  if not (s.kind == "mode" and s.value == "line") and s.value != b"ok\r" and s.kind != "shown"]
    plan.stdin = b"  \n\nok and more\n"
    return [plan]


def n_at_folder_prompt(world):
    steps = [out(FIRST_PROMPT), key(b"y"), out(INSTALL_BANNER + FOLDER_PROMPT), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, terminal=b"")]


# Letters, digits, Enter and an arrow key do nothing at a Y/N prompt and are not echoed.
OTHER_KEYS = b"x5\r\x1b[A#"


def other_keys_at_first_prompt(world):
    steps = [out(FIRST_PROMPT), key(OTHER_KEYS), key(b"n"),
             out(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT), key(b"N")]
    stdout = FIRST_PROMPT + UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT
    return [RunPlan(steps, stdout, terminal=b"")]


def other_keys_at_folder_prompt(world):
    steps = [out(FIRST_PROMPT), key(b"y"), out(INSTALL_BANNER + FOLDER_PROMPT), key(OTHER_KEYS), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, terminal=b"")]


CASES = [
    Case("install then uninstall", install_then_uninstall, check=check_install_then_uninstall),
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
    Case("no folder from an empty line", no_folder_from_the_line(lambda w: b"\r"), check=untouched),
    Case("no folder from the end of input", no_folder_from_the_line(lambda w: b"\x04"), check=untouched),
    Case("no folder from a path that is not there", refused(lambda w: w.folder.encode() + b"/missing", NOT_A_FOLDER),
         check=untouched),
    Case("no folder from a file", refused(lambda w: w.other_file.encode(), NOT_A_FOLDER), check=untouched),
    # One character more than the longest path the dialog names.
    Case("no folder from a path too long", refused(lambda w: b"/" + b"x" * 259, TOO_LONG), check=untouched),
    Case("N at the folder prompt", lambda w: echo_off(n_at_folder_prompt(w)), check=untouched, fault=True),
    Case("other keys ignored at the first prompt", other_keys_at_first_prompt, check=untouched),
    Case("other keys ignored at the folder prompt", other_keys_at_folder_prompt, check=untouched),
    Case("install then uninstall without unnamed files", install_then_uninstall, check=check_install_then_uninstall,
         without_unnamed_files=True),
    Case("no terminal", lambda w: [], check=untouched, terminal=False, fault=True),
]


@pytest.mark.parametrize("case", table(CASES))
def test_case(case, installer, make_world, request):
    run_case(case, installer, make_world, request)
