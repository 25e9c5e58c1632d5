"""End-to-end cases of the Windows installer under Wine.

Each case starts the real installer in a console window of its own, plays
the user with the Win32 driver (session.py), and then checks standard output
byte for byte, the exit status, the installed files, the record in the
registry and the desktop shortcut. Run inside tests/wine/with-wine.sh, which
provides the prefixes, the displays and the temporary homes.
"""
import os

import pytest

from harness.dialogue import APP_NAME, ICON_NAME, NO_RECORD, RECORD_KEPT, SHORTCUT_DESCRIPTION, SHORTCUT_NAME
from harness.dialogue import FIRST_PROMPT, FOLDER_PROMPT, INSTALL_BANNER, UNINSTALL_BANNER, UNINSTALL_HEADING
from harness.dialogue import confirmation, uninstall_progress
from harness.lnk import lnkinfo
from wine.session import (FOLDER, OTHER_FILE, Cancel, Keys, Output, Pick, check_no_record, check_record,
                          install_run, play, read_record, recorded_uninstall_run, typed)

OTHER_BYTES = b"progress\r\n"


def check_installed(world):
    for name, image in ((APP_NAME, world.app_image), (ICON_NAME, world.icon_image)):
        path = os.path.join(world.folder, name)
        assert os.path.isfile(path), "%s was not installed" % name
        with open(path, "rb") as f:
            data = f.read()
        assert data == image, "%s holds %d bytes that differ from the payload's %d" % (name, len(data), len(image))
    directory = world.folder_path + "\\"
    check_record(directory)
    link = os.path.join(world.desktop, SHORTCUT_NAME)
    assert os.path.isfile(link), "no shortcut on the desktop"
    fields = lnkinfo(link)
    wanted = {
        "Local path": directory + APP_NAME,
        "Working directory": directory,
        "Icon location": directory + ICON_NAME,
        "Description": SHORTCUT_DESCRIPTION,
        "Icon index": "0",
        "Hot Key value": "0",
    }
    for name, value in wanted.items():
        assert fields.get(name) == value, "the shortcut's %s is %r, not %r" % (name, fields.get(name), value)
    assert "Command line arguments" not in fields, "the shortcut has arguments"


def check_nothing_installed(world):
    for name in (APP_NAME, ICON_NAME):
        assert not os.path.lexists(os.path.join(world.folder, name)), "%s is in the folder" % name
    assert not os.path.lexists(os.path.join(world.desktop, SHORTCUT_NAME)), "a shortcut is on the desktop"
    check_no_record()


def check_other_file_kept(world):
    path = os.path.join(world.folder, OTHER_FILE)
    assert os.path.isdir(world.folder), "the folder itself was removed"
    assert os.path.isfile(path), "the folder's other file was removed"
    with open(path, "rb") as f:
        assert f.read() == OTHER_BYTES, "the folder's other file changed"


def check_desktop_holds_only_the_folder(world):
    assert sorted(os.listdir(world.desktop)) == [FOLDER], "the desktop holds %r" % os.listdir(world.desktop)


def install_then_uninstall(world):
    directory = world.folder_path + "\\"
    play(world, "install", install_run(world.folder_path, showcase=True))
    check_installed(world)
    world.put(OTHER_FILE, OTHER_BYTES)
    play(world, "uninstall-exit", recorded_uninstall_run(directory, word="exit"))
    check_installed(world)
    play(world, "uninstall", recorded_uninstall_run(directory))
    check_other_file_kept(world)
    for name in (APP_NAME, ICON_NAME):
        assert not os.path.lexists(os.path.join(world.folder, name)), "%s was not removed" % name
    assert not os.path.lexists(os.path.join(world.desktop, SHORTCUT_NAME)), "the shortcut was not removed"
    assert read_record() is None, "the record was not removed"


def uninstall_without_record(world):
    world.put(APP_NAME, world.app_image)
    world.put(ICON_NAME, world.icon_image)
    world.put(OTHER_FILE, OTHER_BYTES)
    play(world, "uninstall", [
        Output(FIRST_PROMPT), Keys("N"),
        Output(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT),
        Keys("y"), Cancel(), Keys("y"), Pick(FOLDER),
        Output(confirmation(UNINSTALL_HEADING, world.folder_path)), typed("ok"),
        Output(uninstall_progress(RECORD_KEPT)),
        Keys("z"),
    ])
    check_other_file_kept(world)
    for name in (APP_NAME, ICON_NAME):
        assert not os.path.lexists(os.path.join(world.folder, name)), "%s was not removed" % name
    assert read_record() is None, "a record appeared"


def exit_at_confirmation(world):
    play(world, "install-exit", install_run(world.folder_path, word="exit"))
    check_nothing_installed(world)
    check_desktop_holds_only_the_folder(world)


def n_at_folder_prompt(world):
    play(world, "install-n", [
        Output(FIRST_PROMPT), Keys("y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("n"),
    ])
    check_nothing_installed(world)
    check_desktop_holds_only_the_folder(world)


def other_keys_ignored(world):
    play(world, "other-keys", [
        Output(FIRST_PROMPT), Keys("x", "7", "Enter", "Space", "Shift", "Left", "F1", "Y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("q", "Escape", "N"),
    ])
    check_nothing_installed(world)
    check_desktop_holds_only_the_folder(world)


CASES = [install_then_uninstall, uninstall_without_record, exit_at_confirmation, n_at_folder_prompt,
         other_keys_ignored]


@pytest.mark.wine
@pytest.mark.parametrize("case", [pytest.param(case, id=case.__name__) for case in CASES])
def test_case(case, world):
    case(world)
