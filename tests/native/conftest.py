"""The sandbox of a native case: a temporary folder for its world, removed
with whatever the case mounted in it once the case is over."""
import os
import shutil
import tempfile

import pytest

from native.world import World


@pytest.fixture
def make_world(payload):
    """make_world(folder_name): a World in a fresh temporary folder."""
    root = os.path.realpath(tempfile.mkdtemp(prefix="zorp-native-"))
    worlds = []

    def make(folder_name="games"):
        worlds.append(World(root, payload, folder_name))
        return worlds[-1]
    yield make
    for world in worlds:
        for cleanup in reversed(world.cleanups):
            cleanup()
    for folder, dirs, _ in os.walk(root):
        for name in dirs:
            os.chmod(os.path.join(folder, name), 0o755)
    shutil.rmtree(root)
