"""The stand-in's promises for the native installer, tried as a user and a
hostile program would, in a terminal (cases.py): the type-ahead edited as the
terminal's own line mode edits it, records that are links or FIFOs, a
temporary's name taken before its commit, and control characters in names
shown as the terminal's echo shows them.
"""
import os
import re
import shutil
import tempfile

import pytest

from harness import dialogue
from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_NAME
from native.cases import (CHECK_AGAIN, FIRST_PROMPT, FOLDER_PROMPT, INSTALL_BANNER, INSTALL_CLOSING, INSTALL_HEADING,
                          UNINSTALL_BANNER, UNINSTALL_HEADING, Case, as_the_terminal_shows, check_installed,
                          choose_folder, confirm, dialog_shown, install_output, install_run, key_at_the_end, record_case,
                          run_case, table, untouched)
from native.terminal import RunPlan, call, edited_by_the_terminal, key, mode, out, shown, tty
from native.world import UNDER_STRACE, World, plant_record, read, write


# --- Type-ahead, found by trying it as a user would ----------------------------------

# The control characters of a new pseudo-terminal, which the runs start with.
ERASE, WORD_ERASE, KILL, LITERAL_NEXT = b"\x7f", b"\x17", b"\x15", b"\x16"
INTERRUPT, QUIT, SUSPEND, STOP, START = b"\x03", b"\x1c", b"\x1a", b"\x13", b"\x11"


def typed_ahead(flow, typed, rest=None):
    """Keys typed while the confirmation is still being printed, before the
    word is read; `rest` typed once the typed-ahead part shows on the
    terminal. The terminal's erase, word-erase and kill characters apply to
    all of it, and the word comes out as "exit", or there is none (the end
    of input): either way the run leaves at the confirmation."""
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
        steps.append(shown(edited_by_the_terminal(typed + (rest or b""))[1]))
        return [RunPlan(steps, stdout)]
    return runs


TYPED_AHEAD_CASES = [
    Case("type-ahead erased at the uninstall confirmation", typed_ahead("uninstall", b"exot" + ERASE * 2 + b"it\r"),
         setup=World.plant_install, check=untouched, fault=True),
    Case("type-ahead killed at the install confirmation", typed_ahead("install", b"oops" + KILL + b"exit\r"),
         check=untouched, fault=True),
    Case("type-ahead word-erased at the install confirmation",
         typed_ahead("install", b"ok then" + WORD_ERASE * 2 + b"exit\r"), check=untouched, fault=True),
    Case("type-ahead edited once the word is read", typed_ahead("uninstall", b"exot", ERASE * 2 + b"it\r"),
         setup=World.plant_install, check=untouched, fault=True),
    Case("type-ahead end of input at the install confirmation", typed_ahead("install", b"\x04"), check=untouched,
         fault=True),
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
        steps += [key(typed), shown(echo)]
        return [RunPlan(steps, dialogue.install_up_to_confirmation(world.folder).encode())]
    return runs


def install_with_typed_ahead(typed):
    """Keys typed while the install's confirmation is still being printed,
    whose line begins with the word "ok" in the terminal's line mode: the
    install goes on to its end."""
    def runs(world):
        line, echo = edited_by_the_terminal(typed)
        assert line.split()[:1] == [b"ok"], f"the row's keys make {line!r} in the terminal's line mode"
        steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode()) + [out(INSTALL_HEADING)]
        steps += [key(typed), shown(echo)] + key_at_the_end(INSTALL_CLOSING)
        return [RunPlan(steps, install_output(world), unread=1, after=check_installed)]
    return runs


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
        return [RunPlan(steps, b"", stdout_on_terminal=True, terminal=as_the_terminal_shows(stdout) + b"exit\r\n")]
    return runs


def folder_with_control_characters(world):
    """The install's confirmation shows a folder whose name would clear the
    screen."""
    folder = world.folder.encode()
    confirmation = as_the_terminal_shows(INSTALL_HEADING + folder + CHECK_AGAIN)
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder) + [tty(confirmation), mode("line"), key(b"exit\r")]
    before = as_the_terminal_shows(FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT) + dialog_shown(folder)
    return [RunPlan(steps, b"", stdout_on_terminal=True, terminal=before + confirmation + b"exit\r\n")]


# --- The data on the disk before the move that names it -------------------------------

TRACED = "fsync,write,openat,close,linkat,renameat,renameat2,rename"


def traced_install(world):
    """A whole install under strace: each file's data is flushed (fsync)
    after its last write and before the move that gives it its name, and
    the folder's entries after the move."""
    if not shutil.which("strace"):
        pytest.skip("no strace here to trace the install's system calls")
    outside = tempfile.mkdtemp(prefix="zorp-trace-")
    log = os.path.join(outside, "trace")
    through = os.path.join(outside, "traced")
    with open(through, "w") as f:
        f.write(UNDER_STRACE + 'exec strace -f -qq -s 4096 -o %s -e trace=%s "$@"\n' % (log, TRACED))
    os.chmod(through, 0o755)
    plan = install_run(world)

    def check(w):
        try:
            check_installed(w)
            with open(log, encoding="latin-1") as f:
                check_flushed_around_moves(f.read().splitlines())
        finally:
            shutil.rmtree(outside)
    plan.after = check
    plan.through = through
    return [plan]


CALL = re.compile(r'^(?:\d+ +)?(\w+)\((.*)\) += (-?\d+)')


def check_flushed_around_moves(lines):
    """In the trace: every rename's source was made by a descriptor (linked
    in from it, or created under that name) that was flushed after its last
    write; and a folder was flushed after each rename, before the next one."""
    made_by = {}        # temporary name -> its descriptor, or whether it was flushed when that closed
    flushed = set()     # descriptors flushed since their last write
    folders = set()     # descriptors open on a folder
    unflushed = None    # the rename no folder has been flushed since
    moved = []
    for line in lines:
        call = CALL.match(line)
        if not call:
            continue
        name, arguments, result = call.group(1), call.group(2), int(call.group(3))
        quoted = re.findall(r'"((?:[^"\\]|\\.)*)"', arguments)
        first = arguments.split(",")[0].strip()
        if name == "write" and result >= 0:
            flushed.discard(first)
        elif name == "close" and result == 0:
            made_by.update({n: first in flushed for n, d in made_by.items() if d == first})
            folders.discard(first)
            flushed.discard(first)
        elif name == "fsync" and result == 0:
            flushed.add(first)
            if first in folders:
                unflushed = None
        elif name == "linkat" and result == 0 and quoted and quoted[0].startswith("/proc/self/fd/"):
            made_by[quoted[-1]] = quoted[0][len("/proc/self/fd/"):]
        elif name == "openat" and result >= 0 and quoted:
            if "O_DIRECTORY" in arguments:
                folders.add(str(result))
            elif "O_CREAT" in arguments:
                made_by[quoted[0]] = str(result)
        elif name.startswith("rename") and result == 0:
            source, target = quoted[0], quoted[1]
            assert unflushed is None, "no folder flushed after the move to %s" % unflushed
            made = made_by.get(source)
            assert made is not None, "%s moved to %s was made by no descriptor seen" % (source, target)
            assert made is True or made in flushed, "%s took the name %s before its data was flushed" % (source, target)
            unflushed = target
            moved.append(target)
    assert unflushed is None, "no folder flushed after the move to %s" % unflushed
    assert {APP_NAME, ICON_NAME, SHORTCUT_NAME, "InstallPath.REG_SZ"} <= set(moved), "moves seen: %r" % moved


# One case per promise broken on the way here. The desktop named from $HOME
# without a home is a case of the unit tests (tests/posix): a desktop of
# /Desktop does not exist on this machine, so no run here could tell.
PROMISE_CASES = [
    record_case("record's value a link to a file outside the registry", "REG_SZ", None, None,
                decoys=lambda w: [elsewhere(w)], plant=plant_record_as_link),
    record_case("record's value a FIFO", "REG_SZ", None, None, plant=plant_record_as_fifo),
    Case("temporary's name taken before its commit", name_taken_before_the_commit, fault=True),
    Case("data flushed before each move", traced_install),
    Case("type-ahead of 600 blanks, then the word", typed_ahead_as_the_terminal_edits(b" " * 600 + b"exit\r"),
         check=untouched, fault=True),
    Case("type-ahead word-erased up to punctuation",
         typed_ahead_as_the_terminal_edits(b"exit.x" + WORD_ERASE + ERASE + b"\r"), check=untouched, fault=True),
    Case("type-ahead with literal-next", typed_ahead_as_the_terminal_edits(b"exi" + LITERAL_NEXT + KILL + ERASE + b"t\r"),
         check=untouched, fault=True),
    # The terminal takes a key after literal-next as text, even one that
    # would signal, stop or start output, or end the line.
    Case("type-ahead of ok with literal-next and Ctrl-C installs",
         install_with_typed_ahead(b"ok " + LITERAL_NEXT + INTERRUPT + b"\r"), fault=True),
    *[Case(f"type-ahead with literal-next before {name}",
           typed_ahead_as_the_terminal_edits(b"exit " + LITERAL_NEXT + typed + b"\r"), check=untouched, fault=True)
      for name, typed in (("Ctrl-C", INTERRUPT), ("Ctrl-backslash", QUIT), ("Ctrl-Z", SUSPEND), ("Ctrl-S", STOP),
                          ("Ctrl-Q", START), ("a carriage return", b"\r"))],
    Case("type-ahead with the output stopped and started",
         typed_ahead_as_the_terminal_edits(b"ex" + STOP + b"it" + START + b"\r"), check=untouched, fault=True),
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

CASES = TYPED_AHEAD_CASES + PROMISE_CASES


@pytest.mark.parametrize("case", table(CASES))
def test_case(case, installer, make_world, request):
    run_case(case, installer, make_world, request)
