"""The Wine of a case: one of the throw-away slots that tests/wine/with-wine.sh
set up (a prefix, an X display, a home and a desktop each), and the world in
it, reset before the case.

Each pytest-xdist worker holds one slot for all its cases: under CTest, the
`wine` resource of the group of its number (worker gw2 takes
CTEST_RESOURCE_GROUP_2_WINE = "id:4,slots:1"; see resources.json and
harness/pytest.cmake); run by hand under with-wine.sh, the slot of its number
(gw2 takes slot 2). pytest alone takes the slot with-wine.sh put in the
environment (slot 0)."""
import os

import pytest

from wine.session import World


def pytest_addoption(parser):
    parser.getgroup("zorp").addoption(
        "--installer-without-utf8",
        help="the installer built without UTF-8 as its code page (no activeCodePage in its manifest), as Windows "
             "before 10 1903 runs it")


@pytest.fixture(scope="session")
def installer_without_utf8(pytestconfig):
    path = pytestconfig.getoption("installer_without_utf8")
    if not path or not os.path.isfile(path):
        pytest.fail("--installer-without-utf8 names no file: %r" % path, pytrace=False)
    return os.path.abspath(path)


def slot_environment(sandbox, slot):
    """The variables with-wine.sh wrote for the slot: WINEPREFIX, DISPLAY, HOME, XDG_*."""
    path = os.path.join(sandbox, "slot" + slot, "env")
    if not os.path.isfile(path):
        pytest.fail(f"with-wine.sh set up no Wine slot {slot} (no {path})", pytrace=False)
    variables = {}
    with open(path) as f:
        for line in f.read().splitlines():
            name, _, value = line.partition("=")
            variables[name] = value
    return variables


def worker_slot():
    """The slot of this pytest-xdist worker, or None for pytest alone."""
    worker = os.environ.get("PYTEST_XDIST_WORKER")
    if not worker:
        return None
    number = worker.removeprefix("gw")
    given = os.environ.get(f"CTEST_RESOURCE_GROUP_{number}_WINE")
    if not given and "CTEST_RESOURCE_GROUP_COUNT" in os.environ:
        pytest.fail(f"CTest gave worker {worker} no Wine slot (RESOURCE_GROUPS too few for its -n)", pytrace=False)
    if not given:
        return number
    return dict(part.split(":", 1) for part in given.split(","))["id"]


@pytest.fixture(scope="session")
def wine_slot():
    """The environment of this worker's Wine slot, made the process's own for
    its cases (every Wine command of the suite inherits it)."""
    sandbox = os.environ.get("ZORP_WINE_SANDBOX")
    slot = worker_slot()
    saved = dict(os.environ)
    if sandbox and slot is not None:
        os.environ.update(slot_environment(sandbox, slot))
    # The slot is the worker's alone: no program it starts takes another
    # group's (tests/wine/wine-run.sh reads group 0).
    for name in [name for name in os.environ if name.startswith("CTEST_RESOURCE_GROUP")]:
        del os.environ[name]
    # The cases empty the desktop and change the registry: only ever those of
    # the throw-away Wine that with-wine.sh made.
    if not sandbox or not all(os.environ.get(name, "").startswith(sandbox + os.sep)
                              for name in ("HOME", "WINEPREFIX")) or not os.environ.get("DISPLAY"):
        pytest.fail("no throw-away Wine set up; run the Windows tests through\n"
                    "  tests/wine/with-wine.sh ctest --preset windows", pytrace=False)
    yield os.environ["WINEPREFIX"]
    os.environ.clear()
    os.environ.update(saved)


@pytest.fixture
def world(wine_slot, installer, driver, payload, work_dir):
    """The desktop emptied but for the empty folder, no record, no installer running."""
    world = World(installer, driver, payload, work_dir)
    try:
        world.reset()
        yield world
    finally:
        world.close()
