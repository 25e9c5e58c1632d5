"""The payload files named to the build (docs/embedding.md): a relative path
is taken from payload/, however it is given, and a name that is no file there
stops the configure with the path it was taken for. Each case configures the
project, without its tests, in a build folder of its own, from a folder that
holds decoys at the same relative names, and builds the payload's object
alone.
"""
import glob
import os
import subprocess

import pytest

SOURCE = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", ".."))
PAYLOAD = os.path.join(SOURCE, "payload")
# Files of payload/ that are neither default payload, so that what is
# embedded tells which file was taken.
APP, ICON = "game/zorp.c", "make-icon.py"

# what the row gives; the -D arguments of each configure, one after the other
EMBEDDED = [
    ("paths without a type", [[f"-DZORP_APP_PAYLOAD={APP}", f"-DZORP_ICON_PAYLOAD={ICON}"]]),
    ("paths typed FILEPATH", [[f"-DZORP_APP_PAYLOAD:FILEPATH=../payload/{APP}", f"-DZORP_ICON_PAYLOAD:FILEPATH=./{ICON}"]]),
    ("paths typed STRING", [[f"-DZORP_APP_PAYLOAD:STRING={APP}", f"-DZORP_ICON_PAYLOAD:STRING={ICON}"]]),
    ("paths without a type to a configured build",
     [[], [f"-DZORP_APP_PAYLOAD={APP}", f"-DZORP_ICON_PAYLOAD={ICON}"]]),
]
# what the row gives; the -D argument; what the configure says
REFUSED = [
    ("a file that is not there", "-DZORP_APP_PAYLOAD=ZORP2.2-missing.exe",
     f"ZORP_APP_PAYLOAD: no file {PAYLOAD}/ZORP2.2-missing.exe"),
    ("a folder", "-DZORP_ICON_PAYLOAD=game", f"ZORP_ICON_PAYLOAD: no file {PAYLOAD}/game"),
]


@pytest.fixture
def elsewhere(tmp_path):
    """The folder cmake runs in, with decoys at the payload names."""
    folder = tmp_path / "elsewhere"
    for name in (APP, ICON, "game"):
        os.makedirs(folder / os.path.dirname(name), exist_ok=True)
    (folder / APP).write_bytes(b"a decoy application")
    (folder / ICON).write_bytes(b"a decoy icon")
    return folder


def configure(cmake, build, elsewhere, arguments):
    return subprocess.run([cmake, "-S", SOURCE, "-B", str(build), "-G", "Unix Makefiles", "-DZORP_BUILD_TESTS=OFF"]
                          + arguments, cwd=elsewhere, capture_output=True, text=True, timeout=120)


@pytest.mark.parametrize("configures", [pytest.param(row[1], id=row[0].replace(" ", "_")) for row in EMBEDDED])
def test_relative_paths_are_taken_from_payload(configures, pytestconfig, tmp_path, elsewhere):
    cmake = pytestconfig.getoption("cmake")
    build = tmp_path / "build"
    for arguments in configures:
        result = configure(cmake, build, elsewhere, arguments)
        assert result.returncode == 0, f"configure {arguments}:\n{result.stdout}{result.stderr}"
    built = subprocess.run([cmake, "--build", str(build), "--target", "zorp_payload"], cwd=elsewhere,
                           capture_output=True, text=True, timeout=120)
    assert built.returncode == 0, f"the payload's object:\n{built.stdout}{built.stderr}"
    objects = glob.glob(str(build / "payload" / "**" / "*.o"), recursive=True)
    assert len(objects) == 1, f"the payload's objects: {objects}"
    with open(objects[0], "rb") as f:
        embedded = f.read()
    for name in (APP, ICON):
        with open(os.path.join(PAYLOAD, name), "rb") as f:
            assert f.read() in embedded, f"payload/{name} is not embedded"


@pytest.mark.parametrize("given, message", [pytest.param(*row[1:], id=row[0].replace(" ", "_")) for row in REFUSED])
def test_no_file_stops_the_configure(given, message, pytestconfig, tmp_path, elsewhere):
    result = configure(pytestconfig.getoption("cmake"), tmp_path / "build", elsewhere, [given])
    assert result.returncode != 0, "the configure passed"
    said = " ".join(result.stderr.split())
    assert message in said, f"the configure said:\n{result.stderr}"
