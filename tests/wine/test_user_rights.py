"""The user's own places with the user's own rights, under Wine.

The desktop is wherever HKCU's User Shell Folders say, a setting that any
program of the user's may change. Each case points it at the all-users
Startup folder, where Windows lets only administrators add or delete files
(a shortcut there starts at every user's logon), installs a folder chosen
there and uninstalls it again. Wine 8 keeps no file descriptors: it makes
each one from the Unix mode, the user's rights being the owner's bits
(windows-notes.md, "Tokens, access and the user's own settings"). So a
Startup folder of mode 0555 is one the user's unelevated token may add
nothing to, where the installer itself, root under Wine, could write all the
same. Wine grants the user DELETE on every file, whatever its mode, and
Windows lets whoever may delete a file delete it: under Wine a shortcut
planted there is deleted by the uninstall, as the user could delete it. That
Windows keeps one the user may not delete is Windows' alone to show.
"""
import os

import pytest

from harness import tree
from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_NAME
from wine.session import (FOLDER, check_changes, check_no_record, check_record, install_run, play,
                          recorded_uninstall_run, run_wine, wine)

SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"
STARTUP = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\StartUp"
PLANTED = b"a shortcut someone else put in the Startup folder\r\n"


def desktop_setting():
    """(type, data) of the user's Desktop setting, or None."""
    result = run_wine(["reg", "query", SHELL_FOLDERS, "/v", "Desktop"])
    for line in result.stdout.decode("latin-1").splitlines():
        parts = line.strip().split(None, 2)
        if result.returncode == 0 and len(parts) == 3 and parts[0] == "Desktop":
            return parts[1], parts[2]
    return None


def set_desktop(kind, data):
    wine("reg", "add", SHELL_FOLDERS, "/v", "Desktop", "/t", kind, "/d", data, "/f")


def desktop_in_startup(folder_mode, user_may_write):
    """The desktop pointed at the Startup folder of `folder_mode`: the shortcut
    is made there only where `user_may_write`; one planted there is deleted,
    as the user may delete it (see above)."""
    def case(world):
        startup = os.path.join(os.environ["WINEPREFIX"], "drive_c", "ProgramData", "Microsoft", "Windows",
                               "Start Menu", "Programs", "StartUp")
        os.makedirs(startup, exist_ok=True)
        folder = os.path.join(startup, FOLDER)
        folder_path = STARTUP + "\\" + FOLDER
        shortcut = os.path.join(startup, SHORTCUT_NAME)
        saved_setting, saved_mode = desktop_setting(), os.stat(startup).st_mode & 0o7777
        assert saved_setting, "no Desktop in the user's shell folders"
        os.mkdir(folder)
        try:
            # A REG_SZ as an unprivileged program may set it; the shell takes
            # a REG_EXPAND_SZ the same way.
            set_desktop("REG_SZ", STARTUP)
            os.chmod(startup, folder_mode)
            before = tree.snapshot(startup)
            play(world, "install", install_run(folder_path))
            after = tree.snapshot(startup)
            installed = {os.path.join(folder, APP_NAME): tree.file_state(world.app_image),
                         os.path.join(folder, ICON_NAME): tree.file_state(world.icon_image)}
            if user_may_write:
                assert os.path.isfile(shortcut), "no shortcut where the user may add one"
                installed[shortcut] = after.get(shortcut)
            check_changes(before, after, installed)
            check_record(folder_path + "\\")

            os.chmod(startup, 0o755)
            with open(shortcut, "wb") as f:
                f.write(PLANTED)
            os.chmod(startup, folder_mode)
            before = tree.snapshot(startup)
            play(world, "uninstall", recorded_uninstall_run(folder_path + "\\"))
            gone = {path: None for path in installed}
            gone[shortcut] = None
            check_changes(before, tree.snapshot(startup), gone)
            check_no_record()
        finally:
            os.chmod(startup, 0o755)
            for path in (shortcut, os.path.join(folder, APP_NAME), os.path.join(folder, ICON_NAME)):
                if os.path.lexists(path):
                    os.remove(path)
            os.rmdir(folder)
            os.chmod(startup, saved_mode)
            set_desktop(*saved_setting)
    return case


CASES = {
    # Root's, mode 0555: the Startup folder as Windows has it for a user.
    "desktop_in_a_startup_folder_the_user_may_not_write": desktop_in_startup(0o555, user_may_write=False),
    # Mode 0755: Wine hands the user the owner's rights, and so may the installer.
    "desktop_in_a_startup_folder_the_user_may_write": desktop_in_startup(0o755, user_may_write=True),
}


@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in CASES.items()])
def test_case(case, world):
    case(world)
