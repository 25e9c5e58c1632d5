"""An install under Wine ended while a payload file is being written.

Each case installs over older files in a folder with a long name, so that a
"now installing" line takes over two seconds to print. A file is written in
one call once its line is out, a few system calls long, so the freeze rig
(tests/harness/freeze.c) steps the installer's main thread from the moment
the run driver's copy of standard output reaches that line's "now
installing ", one system call at a time, and holds it at the first at which
the file's temporary one beside its target holds its bytes: open, marked for
deletion, not yet moved. While it is held, the run is ended one way; once
the ending has reached the installer (a signal is pending for the held
thread, or the process is gone), the thread is let go. The case waits until
no installer runs and checks the folder: no temporary file, and each file
its older self or the whole image. Where the run driver outlives the
installer (Ctrl+C and Ctrl+Break, which it ignores, and taskkill), its copy
of standard output shows that the installer ended after that file's line
and before the next, so while the file was written. A hold that did not
come (the moment missed) is no test of the ending: the run is tried again.
"""
import os
import threading
import time
from dataclasses import dataclass
from typing import Callable

import pytest

from harness.dialogue import (APP_NAME, FIRST_PROMPT, FOLDER_PROMPT, ICON_NAME, INSTALL_BANNER, INSTALL_HEADING,
                              SHORTCUT_CREATED, SHORTCUT_NAME, START_INSTALL, confirmation, installing,
                              windows_console_bytes)
from harness.freeze import Freeze
from wine.session import (FOLDER, INSTALLER_NAME, POLL, WAIT_LIMIT, Keys, Output, Pick, Session, run_wine,
                          slot_processes, typed)

# With it, an installed file's path and its temporary one stay within 260 characters.
LONG_NAME = "x" * 200
OLDER = {APP_NAME: b"an older ZORP2.2.exe\r\n" * 200, ICON_NAME: b"an older HI.ico\r\n" * 100}
TEMPORARY = {APP_NAME: "~ORP2.2.ex0", ICON_NAME: "~I.ic0"}
# Wine 8 cannot take off a mark given at the creation: the temporary file is
# made a second time, marked right after, and that one is written.
WRITTEN_APPEARANCE = 2
# From there, the write() calls: the request that marks it, the one that
# hands its Unix descriptor over, and the write of its bytes.
PAYLOAD_WRITE = 3
ATTEMPTS = 3  # runs whose hold may come too late, before the case gives up


@dataclass
class Ending:
    end: Callable[[Session], None]
    output_outlives: bool  # the run driver passes on all the installer printed


def keys(*names):
    return lambda session: session.drive("keys", INSTALLER_NAME, *names)


def close_window(session):
    session.drive("close-console", INSTALLER_NAME)


def wine_command(*command):
    def end(session):
        result = run_wine(list(command))
        assert result.returncode == 0, "wine %s failed: %r" % (" ".join(command), result.stderr)
    return end


def taskkill(session):
    # By its process id: taskkill /im reads every process's memory for its
    # name, which the system cannot do while the freeze rig holds the thread.
    pid = session.drive("pid", INSTALLER_NAME).strip()
    wine_command("taskkill", "/f", "/pid", pid)(session)


ENDINGS = {
    "ctrl_c": Ending(keys("Ctrl+C"), True),
    "ctrl_break": Ending(keys("Ctrl+Break"), True),
    "close_window": Ending(close_window, False),
    # Wine's end of the user's session, as at log-off and at shut-down.
    "log_off": Ending(wine_command("wineboot", "--end-session"), False),
    "shut_down": Ending(wine_command("wineboot", "--end-session", "--shutdown"), False),
    "taskkill": Ending(taskkill, True),
}


HANDLED = [ENDINGS["ctrl_c"].end, ENDINGS["ctrl_break"].end]


def installers_running():
    return len(slot_processes(INSTALLER_NAME))


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(POLL)


class Meanwhile:
    """`action(*arguments)` on a thread of its own: an ending may wait for the
    installer, which is held meanwhile. join() raises what it raised."""

    def __init__(self, action, *arguments):
        self.failure = None
        self.thread = threading.Thread(target=self.run, args=(action,) + arguments, daemon=True)
        self.thread.start()

    def run(self, action, *arguments):
        try:
            action(*arguments)
        except BaseException as failure:  # handed on by join()
            self.failure = failure

    def join(self):
        self.thread.join(WAIT_LIMIT + 60)
        assert not self.thread.is_alive(), "the ending did not return"
        if self.failure is not None:
            raise self.failure


def ended_while_writing(world, freeze_rig, file_name, ending):
    for attempt in range(1, ATTEMPTS + 1):
        if attempt > 1:
            world.reset()
        if ended_in_one_run(world, freeze_rig, file_name, ending, "install-%d" % attempt):
            return
    pytest.fail("in %d runs the installer was never held while %s was written" % (ATTEMPTS, file_name))


def ended_in_one_run(world, freeze_rig, file_name, ending, run_name):
    """False when the hold came too late to tell anything."""
    folder = os.path.join(world.folder, LONG_NAME)
    os.mkdir(folder)
    for name, data in OLDER.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    temporary = os.path.join(folder, TEMPORARY[file_name])
    shown = world.folder_path + "\\" + LONG_NAME
    earlier = [APP_NAME, ICON_NAME][:[APP_NAME, ICON_NAME].index(file_name)]
    line = installing(shown + "\\" + file_name)
    steps = [
        Output(FIRST_PROMPT), Keys("y"), Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"),
        Pick(FOLDER + "\\" + LONG_NAME), Output(confirmation(INSTALL_HEADING, shown)),
    ]
    writing = Output(START_INSTALL + "".join(installing(shown + "\\" + name) for name in earlier) + "now installing ")
    written = Output(line[len("now installing "):])
    session = Session(world, run_name)
    try:
        for step in steps:
            session.step(step)
        installers = slot_processes(INSTALLER_NAME)
        assert len(installers) == 1, "installers running: %r" % installers
        printed = len(windows_console_bytes(session.expected + writing.text, session.encoding))
        with Freeze(freeze_rig, installers[0], "reaches", session.output_file, printed, "step", "appears", temporary,
                    WRITTEN_APPEARANCE, "then", "write", PAYLOAD_WRITE) as freeze:
            session.step(typed("ok"))
            held = freeze.await_moment()
            if held == "missed":
                print("run %s: the moment did not come; trying again" % run_name)
                return False
            assert held == "held", "the installer ended before it wrote " + file_name
            session.step(writing)
            session.step(written)
            if not os.path.exists(temporary):
                print("run %s: held only after %s was written; trying again" % (run_name, file_name))
                return False
            assert os.path.getsize(temporary) == 0, "held after the bytes of %s were written" % file_name
            end = Meanwhile(ending.end, session)
            print("run %s: held while %s was written; the ending: %s" % (run_name, file_name, freeze.await_signal()))
            if ending.end in HANDLED:
                # The console control handler's thread must take the lock of
                # the file's steps before the move can: the held thread is
                # let on until that thread has started, held again, and the
                # handler's thread watched until it waits.
                handler = freeze.await_new_thread()
                assert handler is not None, "no thread started for the ending"
                print("run %s: the handler's thread: %s" % (run_name, freeze.await_wait(handler)))
        end.join()
        wait_for(lambda: session.process.poll() is not None and installers_running() == 0, "the installer's end")
        if ending.output_outlives:
            got = session.output()
            # After the file's line, before the next.
            assert got == session.expected_bytes(), (
                "the installer did not end while %s was written: %r" % (file_name, got[-80:]))
    except AssertionError as failure:
        session.report(failure)
        raise
    finally:
        session.stop()

    left = sorted(os.listdir(folder))
    assert left == sorted([APP_NAME, ICON_NAME]), "left in the folder: %r" % left
    for name, image in ((APP_NAME, world.app_image), (ICON_NAME, world.icon_image)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if ending.output_outlives:
            wanted = image if name in earlier else OLDER[name]
            assert data == wanted, "%s is not %s" % (name, "the whole image" if name in earlier else "as it was")
        else:
            assert data in (image, OLDER[name]), "%s is neither as it was nor the whole image" % name
    return True


@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("file_name", [APP_NAME, ICON_NAME], ids=["app", "icon"])
@pytest.mark.parametrize("ending", [pytest.param(ending, id=name) for name, ending in ENDINGS.items()])
def test_ended_while_writing(world, freeze_rig, ending, file_name):
    ended_while_writing(world, freeze_rig, file_name, ending)


# --- A hard kill held at a moment a watch sees too late -------------------------------
# Wine's server, not the installer, makes its files, so a watch on them sees a
# moment only after the thread has gone on: the freeze rig steps the thread
# from a line of its output on, one system call at a time, and holds it at the
# first after the moment; there the run is ended with taskkill /f.

@dataclass
class HardKill:
    printed: Callable  # the output after the confirmation, given the world, from which the rig steps
    moment: Callable  # the rig's step moment, given the world
    check: Callable  # what the world must hold afterwards
    setup: Callable = lambda world: None


def install_held_at(world, freeze_rig, printed, moment, act, run_name):
    """Runs an install to its confirmation, lets it on, and holds it with the
    freeze rig at the step moment `moment`, looked for from the output
    `printed` after the confirmation on; act(session, freeze) then starts the
    ending (a Meanwhile) while it is held. Waits for the installer's end.
    False when the rig missed the moment."""
    session = Session(world, run_name)
    try:
        for step in [Output(FIRST_PROMPT), Keys("y"), Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(FOLDER),
                     Output(confirmation(INSTALL_HEADING, world.folder_path))]:
            session.step(step)
        installers = slot_processes(INSTALLER_NAME)
        assert len(installers) == 1, "installers running: %r" % installers
        printed = len(windows_console_bytes(session.expected + printed, session.encoding))
        with Freeze(freeze_rig, installers[0], "reaches", session.output_file, printed, "step", *moment) as freeze:
            session.step(typed("ok"))
            held = freeze.await_moment()
            if held == "missed":
                print("run %s: the moment did not come; trying again" % run_name)
                return False
            assert held == "held", "the installer ended before the moment"
            end = act(session, freeze)
        end.join()
        wait_for(lambda: session.process.poll() is not None and installers_running() == 0, "the installer's end")
    except AssertionError as failure:
        session.report(failure)
        raise
    finally:
        session.stop()
    return True


def until_the_moment_came(world, run):
    """run(run_name) until it returns True (the rig held the installer at its
    moment), in a fresh world each time, at most ATTEMPTS times."""
    for attempt in range(1, ATTEMPTS + 1):
        if attempt > 1:
            world.reset()
        if run("install-%d" % attempt):
            return
    pytest.fail("in %d runs the freeze rig never saw the moment" % ATTEMPTS)


def killed_at_moment(world, freeze_rig, case, run_name):
    """False when the rig missed the moment."""
    def kill(session, freeze):
        end = Meanwhile(taskkill, session)
        print("run %s: held; taskkill: %s" % (run_name, freeze.await_signal()))
        return end

    case.setup(world)
    if not install_held_at(world, freeze_rig, case.printed(world), case.moment(world), kill, run_name):
        return False
    case.check(world)
    return True


def app_temporary(world):
    return os.path.join(world.folder, TEMPORARY[APP_NAME])


def shortcut_temporary(world):
    return os.path.join(world.desktop, "~" + SHORTCUT_NAME[1:-1] + "0")


def plant_older_files(world):
    for name, data in OLDER.items():
        world.put(name, data)


def one_temporary_left(contents):
    """The check that the application file's temporary file alone stays, with
    `contents` (given the world), beside the targets as they were."""
    def check(world):
        left = sorted(os.listdir(world.folder))
        assert left == sorted([APP_NAME, ICON_NAME, TEMPORARY[APP_NAME]]), "left in the folder: %r" % left
        with open(app_temporary(world), "rb") as f:
            assert f.read() == contents(world), "the temporary file left is not what it should hold"
        for name, data in OLDER.items():
            with open(os.path.join(world.folder, name), "rb") as f:
                assert f.read() == data, "%s is not as it was" % name
    return check


def nothing_left_on_the_desktop(world):
    left = sorted(os.listdir(world.desktop))
    assert left == [FOLDER], "left on the desktop: %r" % left


HARD_KILLS = {
    # Wine 8, like Windows before 10 1709, cannot take off a mark given at the
    # creation: the file is made again unmarked and marked right after. Held
    # after its second appearance, before the call that marks it, a hard kill
    # leaves that one file, empty, beside the targets as they were. (Held at
    # the first, marked, appearance, it would leave nothing: the case tells.)
    "taskkill_before_the_mark": HardKill(
        printed=lambda world: START_INSTALL, moment=lambda world: ("appears", app_temporary(world), 2),
        check=one_temporary_left(lambda world: b""), setup=plant_older_files),
    # From the mark's clearing to the rename, the file has no mark: held at
    # the rename's request, a hard kill leaves the new file whole under its
    # temporary name beside the targets as they were. The rename is the
    # second request with a name after the file is whole: the first opens
    # the folder's path, to see that it still leads to the folder held.
    "taskkill_in_the_move": HardKill(
        printed=lambda world: START_INSTALL,
        moment=lambda world: ("reaches", app_temporary(world), len(world.app_image), "then", "writev", 2),
        check=one_temporary_left(lambda world: world.app_image), setup=plant_older_files),
    # The shortcut's temporary file has the payload's care: marked until its
    # move, so that even a hard kill, held once its bytes are in it, leaves
    # nothing on the desktop.
    "taskkill_while_the_shortcut_is_written": HardKill(
        printed=lambda world: (START_INSTALL + "".join(installing(world.folder_path + "\\" + name)
                                                       for name in (APP_NAME, ICON_NAME)) + SHORTCUT_CREATED),
        moment=lambda world: ("reaches", shortcut_temporary(world), 1), check=nothing_left_on_the_desktop),
}


@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in HARD_KILLS.items()])
def test_hard_kill(world, freeze_rig, case):
    until_the_moment_came(world, lambda run_name: killed_at_moment(world, freeze_rig, case, run_name))


# --- An ending while a file is moved over its target ------------------------------------
# From its unmarking to its rename, a written file has no mark: an ending
# there would leave it under its temporary name. The endings a console control
# handler answers wait for such a move. The installer is held inside the move
# (at its first system call after the file's last byte); the ending comes;
# the thread is let on until the handler's thread has started, and held
# again, still inside the move; the handler's thread must then wait rather
# than end the process. Let go, the move ends, and then the run.

# Closing the console, log-off and shut-down reach the same handler on
# Windows; Wine 8 ends the process at those at once, with no handler run.
HANDLED_ENDINGS = ["ctrl_c", "ctrl_break"]


def ended_in_a_move(world, freeze_rig, ending, run_name):
    """False when the rig missed the moment."""
    def end_in_the_move(session, freeze):
        end = Meanwhile(ending.end, session)
        print("run %s: held in the move; the ending: %s" % (run_name, freeze.await_signal()))
        handler = freeze.await_new_thread()
        assert handler is not None, "no thread started for the ending"
        waited = freeze.await_wait(handler)
        assert waited == "waiting", "the ending did not wait for the move: %s" % waited
        assert os.path.getsize(app_temporary(world)) == len(world.app_image), "the file is not whole"
        with open(os.path.join(world.folder, APP_NAME), "rb") as f:
            assert f.read() == OLDER[APP_NAME], "the move was made while the installer was held"
        return end

    plant_older_files(world)
    if not install_held_at(world, freeze_rig, START_INSTALL, ("reaches", app_temporary(world), len(world.app_image)),
                           end_in_the_move, run_name):
        return False
    left = sorted(os.listdir(world.folder))
    assert left == sorted([APP_NAME, ICON_NAME]), "left in the folder: %r" % left
    for name, data in ((APP_NAME, world.app_image), (ICON_NAME, OLDER[ICON_NAME])):
        with open(os.path.join(world.folder, name), "rb") as f:
            assert f.read() == data, "%s is not %s" % (name, "the whole image" if name == APP_NAME else "as it was")
    return True


@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("ending", [pytest.param(name, id=name + "_in_a_move") for name in HANDLED_ENDINGS])
def test_ending_waits_for_a_move(world, freeze_rig, ending):
    until_the_moment_came(world, lambda run_name: ended_in_a_move(world, freeze_rig, ENDINGS[ending], run_name))
