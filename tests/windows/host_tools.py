"""The host tools the checks read the installer with."""
import shutil

import pytest


def tool(name, package):
    """The path of a host tool, or the case is skipped with the package that has it."""
    path = shutil.which(name)
    if path is None:
        pytest.skip(f"{name} is not installed (Debian's {package}; tools/deps.sh all installs it)")
    return path
