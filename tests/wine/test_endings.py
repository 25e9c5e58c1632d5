"""An install under Wine ended while a payload file is being written.

Each case installs over older files in a folder with a long name, so that a
"now installing" line takes over two seconds to print. It waits until the
file's temporary name appears beside its target (the file is then open and
being written), ends the run one way, waits until no installer runs, and
checks the folder: no temporary file, and each file its older self or the
whole image. Where the run driver outlives the installer (Ctrl+C and
Ctrl+Break, which it ignores, and taskkill), its copy of standard output
shows that the installer ended while that file's line was still being
printed, so while the file was still open.
"""
import os
import time
from dataclasses import dataclass
from typing import Callable

import pytest

from harness.dialogue import (APP_NAME, FIRST_PROMPT, FOLDER_PROMPT, ICON_NAME, INSTALL_BANNER, INSTALL_HEADING,
                              START_INSTALL, confirmation, installing)
from wine.session import FOLDER, INSTALLER_NAME, POLL, WAIT_LIMIT, Keys, Output, Pick, Session, run_wine, typed

# With it, an installed file's path and its temporary one stay within 260 characters.
LONG_NAME = "x" * 200
OLDER = {APP_NAME: b"an older ZORP2.2.exe\r\n" * 200, ICON_NAME: b"an older HI.ico\r\n" * 100}
TEMPORARY = {APP_NAME: "~ORP2.2.ex0", ICON_NAME: "~I.ic0"}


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


ENDINGS = {
    "ctrl_c": Ending(keys("Ctrl+C"), True),
    "ctrl_break": Ending(keys("Ctrl+Break"), True),
    "close_window": Ending(close_window, False),
    # Wine's end of the user's session, as at log-off and at shut-down.
    "log_off": Ending(wine_command("wineboot", "--end-session"), False),
    "shut_down": Ending(wine_command("wineboot", "--end-session", "--shutdown"), False),
    "taskkill": Ending(wine_command("taskkill", "/f", "/im", INSTALLER_NAME), True),
}


def installers_running():
    listing = run_wine(["tasklist"]).stdout.decode("latin-1")
    return listing.lower().count(INSTALLER_NAME.lower())


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_LIMIT
    while not condition():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(POLL)


def ended_while_writing(world, file_name, ending):
    folder = os.path.join(world.folder, LONG_NAME)
    os.mkdir(folder)
    for name, data in OLDER.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    shown = world.folder_path + "\\" + LONG_NAME
    earlier = [APP_NAME, ICON_NAME][:[APP_NAME, ICON_NAME].index(file_name)]
    line = installing(shown + "\\" + file_name)
    steps = [
        Output(FIRST_PROMPT), Keys("y"), Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"),
        Pick(FOLDER + "\\" + LONG_NAME), Output(confirmation(INSTALL_HEADING, shown)), typed("ok"),
        Output(START_INSTALL + "".join(installing(shown + "\\" + name) for name in earlier) + "now installing "),
    ]
    session = Session(world, "install")
    try:
        for step in steps:
            session.step(step)
        wait_for(lambda: os.path.exists(os.path.join(folder, TEMPORARY[file_name])), "the temporary file")
        ending.end(session)
        wait_for(lambda: session.process.poll() is not None and installers_running() == 0, "the installer's end")
        if ending.output_outlives:
            got = session.output()
            cut = session.expected_bytes() + line[len("now installing "):-1].encode("latin-1")
            assert got.startswith(session.expected_bytes()) and cut.startswith(got), (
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


@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("file_name", [APP_NAME, ICON_NAME], ids=["app", "icon"])
@pytest.mark.parametrize("ending", [pytest.param(ending, id=name) for name, ending in ENDINGS.items()])
def test_ended_while_writing(world, ending, file_name):
    ended_while_writing(world, file_name, ending)
