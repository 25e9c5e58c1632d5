"""The built Windows installer, read on the build host: the executable
(--installer) and the two payload inputs it embeds (--app-payload,
--icon-payload)."""
import pefile
import pytest


@pytest.fixture(scope="session")
def pe(installer):
    image = pefile.PE(installer)
    yield image
    image.close()
