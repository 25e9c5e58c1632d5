"""The Wine harness's own cases: a start of a program that Wine could not
make is seen and made again, on each way a case starts one (the installer's
console through the run and screen modes, the driver's serve mode, the
holder of a file). The first start names a driver that does not exist, as
Wine under load now and then fails to start one: `wine` ends, or wineconsole
says so in its console and stays open. Run inside tests/wine/with-wine.sh.
"""
import os

import pytest

from wine.session import Driver, Holder, Session, install_run, play, windows_path
from wine.test_console_screen import ScreenSession
from wine.test_end_to_end import check_installed


def failing_starts(cls, world, failures=1):
    """`cls` whose first `failures` starts name a driver that does not exist."""
    missing = world.driver_exe + ".missing"

    class Failing(cls):
        def start(self):
            command = self.command
            if self.starts < failures:
                self.command = [part.replace(world.driver_exe, missing).replace(
                    windows_path(world.driver_exe), windows_path(missing)) for part in command]
                assert self.command != command, "the driver is not in %r" % (command,)
            try:
                super().start()
            finally:
                self.command = command

    return Failing


def installs_in(session_class):
    def case(world):
        session = play(world, "install", install_run(world.folder_path), failing_starts(session_class, world))
        assert session.starts == 2, "the console started %d times" % session.starts
        check_installed(world)
    return case


def console_started_by_neither(world):
    with pytest.raises(AssertionError, match="Wine could not start the driver twice"):
        play(world, "install", install_run(world.folder_path), failing_starts(Session, world, failures=2))


def serve(world):
    driver = failing_starts(Driver, world)(world.driver_exe)
    try:
        status, output = driver.ask(["codepage"])
        assert status == 0 and output.strip().isdigit(), "the driver answered %d: %r" % (status, output)
        assert driver.starts == 2, "the driver started %d times" % driver.starts
    finally:
        driver.close()


def hold(world):
    path = os.path.join(world.folder, "held")
    with open(path, "wb") as f:
        f.write(b"held")
    with failing_starts(Holder, world)(world, windows_path(path)) as holder:
        assert holder.starts == 2, "the holder started %d times" % holder.starts
        refused = world.driver("delete", windows_path(path))
        assert refused.startswith("refused"), "the held file could be deleted: %s" % refused
    assert world.driver("delete", windows_path(path)) == "done", "the file was still held"


CASES = {
    "run_session": installs_in(Session),
    "screen_session": installs_in(ScreenSession),
    "console_started_by_neither": console_started_by_neither,
    "serve": serve,
    "hold": hold,
}


@pytest.mark.wine
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in CASES.items()])
def test_case(case, world):
    case(world)
