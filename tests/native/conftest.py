"""The sandbox of a native case: a temporary folder for its world, removed
with whatever the case mounted in it once the case is over; and the program
that runs the installer as on a file system without unnamed files."""
import os
import shutil
import subprocess
import tempfile

import pytest

from native.world import World


def pytest_addoption(parser):
    parser.getgroup("zorp").addoption(
        "--without-unnamed-files", help="the program that runs another as on a file system without O_TMPFILE")


@pytest.fixture(scope="session")
def without_unnamed_files(pytestconfig):
    """The command that runs a program as on a file system that cannot make
    unnamed files; the case is skipped where that cannot be done."""
    program = pytestconfig.getoption("without_unnamed_files")
    if not program:
        pytest.skip("no --without-unnamed-files program given")
    probe = subprocess.run([os.path.abspath(program), "/bin/true"], capture_output=True, timeout=30)
    if probe.returncode == 77:
        pytest.skip(probe.stderr.decode(errors="replace").strip())
    assert probe.returncode == 0, f"{program} /bin/true: status {probe.returncode}"
    return os.path.abspath(program)


@pytest.fixture
def make_world(payload):
    """make_world(folder_name): a World in a fresh temporary folder; the
    folder's name may be a function of that temporary folder's path."""
    root = os.path.realpath(tempfile.mkdtemp(prefix="zorp-native-"))
    worlds = []

    def make(folder_name="games"):
        worlds.append(World(root, payload, folder_name(root) if callable(folder_name) else folder_name))
        return worlds[-1]
    yield make
    for world in worlds:
        for cleanup in reversed(world.cleanups):
            cleanup()
    for folder, dirs, _ in os.walk(root):
        for name in dirs:
            os.chmod(os.path.join(folder, name), 0o755)
    shutil.rmtree(root)
