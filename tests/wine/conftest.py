"""The Wine of a case: one of the throw-away slots that tests/wine/with-wine.sh
set up (a prefix, an X display, a home and a desktop each), and the world in
it, reset before the case.

Under CTest each case holds one `wine` resource (see resources.json); the
slot is the id CTest gave it (CTEST_RESOURCE_GROUP_0_WINE = "id:1,slots:1").
Without CTest, the slot is the one with-wine.sh put in the environment."""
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


@pytest.fixture(scope="session")
def wine_slot():
    """The environment of this case's Wine slot, made the process's own for
    the case (every Wine command of the suite inherits it)."""
    sandbox = os.environ.get("ZORP_WINE_SANDBOX")
    given = os.environ.get("CTEST_RESOURCE_GROUP_0_WINE")
    saved = dict(os.environ)
    if sandbox and given:
        fields = dict(part.split(":", 1) for part in given.split(","))
        os.environ.update(slot_environment(sandbox, fields["id"]))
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
