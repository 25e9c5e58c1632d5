"""Folders named beyond ASCII, and long ones, for the native installer,
played in a terminal (cases.py): names in Greek and Chinese, a name over
260 bytes of UTF-8, and the longest folder in UTF-16 units (what Windows
counts) that installs, and the next one, refused.
"""
import pytest

from harness.dialogue import APP_NAME
from native.cases import (FIRST_PROMPT, FOLDER_PATH_TOO_LONG, FOLDER_PROMPT, INSTALL_BANNER, Case,
                          check_install_then_uninstall, choose_folder, install_run, install_then_uninstall, run_case,
                          table, uninstall_run, untouched)
from native.terminal import RunPlan, key, out

CHINESE = "游戏"
GAME_CONTROLLER = "\U0001f3ae"  # beyond the Basic Multilingual Plane
# The longest folder that still installs, in UTF-16 units (what Windows
# counts): its application's path, with the separator, is 259 units.
LONGEST_FOLDER = 259 - len("/" + APP_NAME)


def folder_of_units(units, beyond_plane=False):
    """The name, under the world's root, of a folder whose path is `units`
    UTF-16 units long: nested names of Chinese letters (three bytes of UTF-8
    each, 80 at most, which a name of 255 bytes holds), with `beyond_plane`
    after a game controller (two units, one character, four bytes)."""
    def name(root):
        rest = units - len(root) - 1 - (2 if beyond_plane else 0)
        parts = []
        while rest > 0:
            size = min(80, rest)
            if rest - size == 1:  # no empty name after a separator
                size -= 1
            parts.append(CHINESE[len(parts) % 2] * size)
            rest -= size + 1
        assert rest == -1, f"no folder of {units} units fits under {root}"
        relative = (GAME_CONTROLLER if beyond_plane else "") + "/".join(parts)
        assert len((root + "/" + relative).encode("utf-16-le")) // 2 == units
        return relative
    return name


def install_then_uninstall_typed(world):
    """As install_then_uninstall, with the folder's absolute path typed into the dialog."""
    return [install_run(world, world.folder.encode()), uninstall_run(world)]


def folder_too_long(world):
    """Refused at the folder prompt, which waits again; N leaves."""
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode(), "key")
    steps += [out(FOLDER_PATH_TOO_LONG), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + FOLDER_PATH_TOO_LONG)]


CASES = [
    Case("install and uninstall in a folder named beyond ASCII", install_then_uninstall,
         check=check_install_then_uninstall, folder_name="Spiele Größe", fault=True),
    Case("install and uninstall in a folder named in Greek", install_then_uninstall,
         check=check_install_then_uninstall, folder_name="Ωmega", fault=True),
    Case("install and uninstall in a folder named in Chinese", install_then_uninstall,
         check=check_install_then_uninstall, folder_name=CHINESE, fault=True),
    # Some 100 characters, over 260 bytes of UTF-8.
    Case("install and uninstall in a folder named with 80 Chinese letters", install_then_uninstall,
         check=check_install_then_uninstall, folder_name=CHINESE * 40, fault=True, slow=True),
    # Counted in UTF-16 units: in bytes the first is far too long, and the
    # second is one character shorter than it is long. (lnkinfo reads a
    # character beyond the Basic Multilingual Plane as another one, so the
    # name of the folder installed into keeps within it.)
    Case("install and uninstall in a folder of 247 UTF-16 units", install_then_uninstall_typed,
         check=check_install_then_uninstall, folder_name=folder_of_units(LONGEST_FOLDER), fault=True, slow=True),
    Case("folder of 248 UTF-16 units refused", folder_too_long, check=untouched,
         folder_name=folder_of_units(LONGEST_FOLDER + 1, beyond_plane=True), fault=True),
]


@pytest.mark.parametrize("case", table(CASES))
def test_case(case, installer, make_world, request):
    run_case(case, installer, make_world, request)
