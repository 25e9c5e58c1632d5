"""Folders named beyond the ANSI code page, under Wine.

The narrow Windows calls carry a name through the process's code page; where
that is 1252 a name written in another script comes out as a look-alike
("Omega" for "Ωmega", a real backslash for U+FF3C) or as "?". The installer
declares UTF-8 as its code page, and each case here picks a folder that code
page 1252 cannot name, beside the folder its look-alike names where there
can be one: the output (UTF-8 through the pipe, as the installer's strings
are), the installed files, the shortcut's fields and the record (read with
reg export, which writes UTF-16) name exactly the folder picked, nothing
changes anywhere else, and the uninstall takes it all away again. The
shortcut names the game for every reader: another program, which reads it in
the system's code page, through GetPath wherever that code page has the name
and through the ID list always, and Wine's menu builder, whose desktop entry
starts it. Two more
tables: the installer's output on the console itself, and an installer built
without the manifest's code page, as Windows before 10 1903 runs it, which
uses no name that its code page could not carry.

The user's own name is a case too: Wine names the profile folder after
$USER as its server starts, so that case starts the slot's server again as
that user, and once more as before when it is over. Run inside
tests/wine/with-wine.sh.
"""
import contextlib
import os
import shutil
import subprocess

import pytest

from harness import tree
from harness.dialogue import (APP_NAME, FIRST_PROMPT, FOLDER_PROMPT, FOLDER_NAME_UNUSABLE, FOLDER_PATH_TOO_LONG,
                              ICON_NAME, INSTALL_BANNER, INSTALL_HEADING, SHORTCUT_DESCRIPTION, SHORTCUT_NAME,
                              UNINSTALL_BANNER, UNREADABLE_RECORD, confirmation)
from harness.lnk import code_page_target, lnkinfo, unicode_target
from wine import session
from wine.session import (FOLDER, OTHER_FILE, RECORD_KEY, WAIT_LIMIT, Keys, Output, Pick, check_changes,
                          check_no_record, install_run, recorded_uninstall_run, typed, wine)
from wine.test_console_screen import ScreenSession
from wine.test_faults import exported_record

OTHER_BYTES = b"progress\r\n"
BAIT_BYTES = b"someone else's file\r\n"
UTF8 = "utf-8"  # the installer's strings, and so its redirected output, with UTF-8 as its code page
LONGEST_FOLDER = 259 - len("\\" + APP_NAME)  # characters (UTF-16 units) of a folder's path that still installs
CHINESE = "游戏"
GAME_CONTROLLER = "\U0001f3ae"  # beyond the Basic Multilingual Plane


# --- The world of a case ------------------------------------------------------------

class Names:
    """The desktop and the profile as both sides see them, for one case."""

    def __init__(self, world):
        self.world = world
        self.desktop_path = world.folder_path.rsplit("\\", 1)[0]
        self.profile_path = self.desktop_path.rsplit("\\", 1)[0]
        self.users = os.path.join(os.environ["WINEPREFIX"], "drive_c", "users")
        self.profile = os.path.join(self.users, self.profile_path.rsplit("\\", 1)[1])

    def desktop_folder(self, *names):
        """A folder on the desktop, nested as `names` go: (its folder, its path, the dialog's item)."""
        folder = os.path.join(self.world.desktop, *names)
        os.makedirs(folder, exist_ok=True)
        return folder, self.desktop_path + "\\" + "\\".join(names), "\\".join(names)

    def put(self, folder, name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)

    def plant_install(self, folder, folder_path):
        """The footprint of an install into `folder`, laid down directly, the record by reg add."""
        self.put(folder, APP_NAME, self.world.app_image)
        self.put(folder, ICON_NAME, self.world.icon_image)
        self.put(self.world.desktop, SHORTCUT_NAME, b"a shortcut from before\r\n")
        wine("reg", "add", RECORD_KEY, "/v", "InstallPath", "/t", "REG_SZ", "/d", folder_path + "\\", "/f")

    def bait(self, folder):
        """The installed files' names in `folder`, someone else's: they must outlive every run."""
        os.makedirs(folder, exist_ok=True)
        for name in (APP_NAME, ICON_NAME, OTHER_FILE):
            self.put(folder, name, BAIT_BYTES)


def play(world, name, steps, session_class=None):
    """A run through the pipe, or on the screen with `session_class`."""
    if session_class:
        session.play(world, name, steps, session_class)
    else:
        session.play(world, name, steps, encoding=UTF8)


def check_record(world, directory):
    recorded = exported_record(world)
    wanted = '"' + directory.replace("\\", "\\\\") + '"'
    assert recorded is not None and recorded.get("InstallPath") == wanted, \
        "the record holds %r, not %r" % (recorded, wanted)


def narrow_form(text, code_page):
    """`text` in `code_page`, or nothing where that cannot carry it exactly."""
    try:
        return text.encode(code_page)
    except UnicodeEncodeError:
        return b""


def check_shortcut(world, shortcut, directory):
    """The shortcut names `directory` for every reader: lnkinfo reads its
    fields and the Unicode local path; the narrow local path is in the
    system's code page, which every other program reads it in, where that
    code page has the name, and empty, never a look-alike, where it has not.
    Another program, in that code page, gets the path from GetPath then, and
    always from the ID list; Wine's menu builder, which takes the ID list's
    path where GetPath gives none, makes an entry that starts the game."""
    assert os.path.isfile(shortcut), "no shortcut on the desktop"
    target = directory + APP_NAME
    code_page = "cp" + world.driver("codepage")
    narrow = narrow_form(target, code_page)
    found = code_page_target(shortcut)
    assert found == narrow, "the shortcut's narrow target is %r, not %r (%s)" % (found, narrow, code_page)
    found = unicode_target(shortcut)
    assert found == target, "the shortcut's Unicode target is %r, not %r" % (found, target)
    fields = lnkinfo(shortcut)
    wanted = {
        "Local path": target,
        "Working directory": directory,
        "Icon location": directory + ICON_NAME,
        "Description": SHORTCUT_DESCRIPTION,
    }
    for name, value in wanted.items():
        assert fields.get(name) == value, "the shortcut's %s is %r, not %r" % (name, fields.get(name), value)
    link_path = world.folder_path.rsplit("\\", 1)[0] + "\\" + SHORTCUT_NAME
    raw, plain, items = world.drive("link", link_path).decode("utf-8").split("\n")[:3]
    wanted_path = target if narrow else ""
    for what, found, wanted in (("GetPath (raw)", raw, wanted_path), ("GetPath", plain, wanted_path),
                                ("the ID list", items, target)):
        assert found == wanted, "another program reads %r from %s, not %r" % (found, what, wanted)
    command = session.menu_entry(link_path, world.desktop)
    assert command and command[-1] == target, "the menu builder's entry runs %r, not %r" % (command, target)


def install_and_uninstall(names, folder, folder_path, pick, roots=(), session_class=None):
    """Installs into `folder` (`folder_path` to Windows) picked as `pick`,
    then uninstalls by the record: the files, the shortcut and the record
    name exactly that folder, nothing else under the desktop or `roots`
    changes, and the uninstall leaves everything as it was."""
    world = names.world
    roots = (world.desktop,) + tuple(roots)
    shortcut = os.path.join(world.desktop, SHORTCUT_NAME)
    directory = folder_path + "\\"
    before = tree.snapshot(*roots)
    play(world, "install", install_run(folder_path, pick=pick), session_class)
    after = tree.snapshot(*roots)
    check_changes(before, after, {os.path.join(folder, APP_NAME): tree.file_state(world.app_image),
                                  os.path.join(folder, ICON_NAME): tree.file_state(world.icon_image),
                                  shortcut: after.get(shortcut)})
    check_shortcut(world, shortcut, directory)
    check_record(world, directory)
    play(world, "uninstall", recorded_uninstall_run(directory), session_class)
    check_changes(before, tree.snapshot(*roots), {})
    check_no_record()


# --- Names the fixed code page cannot write ---------------------------------------------

def beyond_ascii_in_code_page(names):
    """`Jürgen`, a name the system's code page has too: every reader of the
    shortcut gets the path, not `JÃ¼rgen`, its UTF-8 read in that code page."""
    install_and_uninstall(names, *names.desktop_folder("Jürgen"))


def greek_and_chinese(names):
    """`Ωmega-游戏`: once shown and used as `Omega-??`."""
    install_and_uninstall(names, *names.desktop_folder("Ωmega-" + CHINESE))


def beside_its_look_alike(look_alike, name):
    """`name` picked beside `look_alike`, which holds files of the installed
    names and one of its own: once written into and recorded there."""
    def case(names):
        look_alike_folder, _, _ = names.desktop_folder(look_alike)
        names.bait(look_alike_folder)
        install_and_uninstall(names, *names.desktop_folder(name))
    return case


def full_width_reverse_solidus(names):
    """A desktop folder named `x＼..＼..＼AppData` (U+FF3C): the files go into
    it, never into the profile's AppData, as a real backslash would lead."""
    install_and_uninstall(names, *names.desktop_folder("x\uff3c..\uff3c..\uff3cAppData"),
                          roots=[os.path.join(names.profile, "AppData")])


def eighty_chinese_letters(names):
    """A name of 80 letters: a path of about 100 characters and over 260 bytes of UTF-8."""
    install_and_uninstall(names, *names.desktop_folder(CHINESE * 40))


def long_folder_parts(names, length, beyond_plane=False):
    """Names of nested desktop folders that make a path of `length` UTF-16
    units, in Chinese letters (three bytes of UTF-8 each, 80 a name at most,
    which a Linux name of 255 bytes holds), with `beyond_plane` after a game
    controller (two units, one character, four bytes)."""
    rest = length - len(names.desktop_path) - 1 - (2 if beyond_plane else 0)
    parts = []
    while rest > 0:
        size = min(80, rest)
        if rest - size == 1:  # no name of nothing after a separator
            size -= 1
        parts.append(CHINESE[len(parts) % 2] * size)
        rest -= size + 1
    assert rest == -1, "no folder of %d units fits under %s" % (length, names.desktop_path)
    if beyond_plane:
        parts[0] = GAME_CONTROLLER + parts[0]
    return parts


def longest_folder(names):
    """A folder of 247 UTF-16 units, about 700 bytes of UTF-8: its
    application's path is 259 units. (lnkinfo reads a character beyond the
    Basic Multilingual Plane as another one, so the name keeps within it.)"""
    parts = long_folder_parts(names, LONGEST_FOLDER)
    folder, folder_path, pick = names.desktop_folder(*parts)
    assert len(folder_path.encode("utf-16-le")) // 2 == LONGEST_FOLDER
    install_and_uninstall(names, folder, folder_path, pick)


def folder_too_long(names):
    """A folder of 248 UTF-16 units (247 characters): refused at the folder
    prompt, which waits again; N leaves, nothing written."""
    parts = long_folder_parts(names, LONGEST_FOLDER + 1, beyond_plane=True)
    folder, folder_path, pick = names.desktop_folder(*parts)
    assert len(folder_path.encode("utf-16-le")) // 2 == LONGEST_FOLDER + 1
    before = tree.snapshot(names.world.desktop)
    play(names.world, "install", [
        Output(FIRST_PROMPT), Keys("y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(pick),
        Output(FOLDER_PATH_TOO_LONG), Keys("n"),
    ])
    check_changes(before, tree.snapshot(names.world.desktop), {})
    check_no_record()


def record_naming_omega(names):
    """A record naming `…\\Ωmega\\` beside `Omega`: read back as it is, shown
    so, and the uninstall deletes there, not in `Omega`."""
    folder, folder_path, _ = names.desktop_folder("Ωmega")
    names.bait(names.desktop_folder("Omega")[0])
    names.put(folder, OTHER_FILE, OTHER_BYTES)
    names.plant_install(folder, folder_path)
    shortcut = os.path.join(names.world.desktop, SHORTCUT_NAME)
    before = tree.snapshot(names.world.desktop)
    play(names.world, "uninstall", recorded_uninstall_run(folder_path + "\\"))
    check_changes(before, tree.snapshot(names.world.desktop),
                  {os.path.join(folder, APP_NAME): None, os.path.join(folder, ICON_NAME): None, shortcut: None})
    check_no_record()


@contextlib.contextmanager
def wine_user(names, user):
    """Wine runs as `user` while the block runs, with a profile folder
    `C:\\users\\<user>` and the desktop in it, beside the profile folders
    that were there. Wine takes the name from $USER as its server starts: the
    slot's server is ended and started again, its first program started
    detached (it starts the prefix's services, which outlive it), and once
    more so as it was, whatever happens in the block."""
    saved_users = set(os.listdir(names.users))
    saved = os.environ.get("USER")

    def restart(as_user):
        # The driver's process is of the server that ends here.
        names.world.close()
        subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_LIMIT)
        subprocess.run(["wineserver", "-w"], stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_LIMIT)
        if as_user is None:
            os.environ.pop("USER", None)
        else:
            os.environ["USER"] = as_user
        subprocess.run(["wineserver", "-p"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WAIT_LIMIT, check=True)
        subprocess.run(session.wine_command_line(["cmd", "/c", "exit"]), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=WAIT_LIMIT, check=True)

    world = names.world
    saved_desktop, saved_folder, saved_folder_path = world.desktop, world.folder, world.folder_path
    restart(user)
    try:
        profile_path = world.driver("reset", session.INSTALLER_NAME, session.RECORD_SUBKEY)
        assert profile_path.endswith("\\" + user), "Wine did not run as %s: the profile is %r" % (user, profile_path)
        world.desktop = os.path.join(names.users, user, "Desktop")
        world.folder = os.path.join(world.desktop, FOLDER)
        world.folder_path = profile_path + "\\Desktop\\" + FOLDER
        os.makedirs(world.folder, exist_ok=True)
        yield Names(world)
    finally:
        world.desktop, world.folder, world.folder_path = saved_desktop, saved_folder, saved_folder_path
        restart(saved)
        for name in set(os.listdir(names.users)) - saved_users:
            shutil.rmtree(os.path.join(names.users, name))


def user_beside_look_alike(names):
    """The user `Ωmega`, on a machine with a profile folder `C:\\users\\Omega`
    whose desktop holds a Games folder of its own, picks their own
    Desktop\\Games: everything goes into `C:\\users\\Ωmega`."""
    other_user = os.path.join(names.users, "Omega")
    names.bait(os.path.join(other_user, "Desktop", FOLDER))
    names.put(os.path.join(other_user, "Desktop"), SHORTCUT_NAME, BAIT_BYTES)
    with wine_user(names, "Ωmega") as own:
        install_and_uninstall(own, own.world.folder, own.world.folder_path, FOLDER, roots=[other_user])


CASES = {
    "beyond_ascii_in_code_page": beyond_ascii_in_code_page,
    "greek_and_chinese": greek_and_chinese,
    "omega_beside_omega": beside_its_look_alike("Omega", "Ωmega"),
    "g_stroke_beside_games": beside_its_look_alike(FOLDER, "Ǥames"),
    "full_width_reverse_solidus": full_width_reverse_solidus,
    "user_omega_beside_omega": user_beside_look_alike,
    "record_naming_omega": record_naming_omega,
    "eighty_chinese_letters": eighty_chinese_letters,
    "longest_folder": longest_folder,
    "folder_too_long": folder_too_long,
}


@pytest.mark.wine
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in CASES.items()])
def test_case(case, world):
    case(Names(world))


# --- On the console itself --------------------------------------------------------------

def on_screen(name):
    """The folder `name` on the desktop, installed and uninstalled with the
    console as the installer's output: the screen shows the name as it is."""
    def case(names):
        install_and_uninstall(names, *names.desktop_folder(name), session_class=ScreenSession)
    return case


SCREEN_CASES = {
    "screen_greek_and_chinese": on_screen("Ωmega-" + CHINESE),
}


@pytest.mark.wine
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in SCREEN_CASES.items()])
def test_screen_case(case, world):
    case(Names(world))


# --- Without UTF-8 as the code page -------------------------------------------------------

def unusable_folder_name(names):
    """`Ωmega` picked beside `Omega`: refused at the folder prompt, which
    waits again; a folder that can be named is then picked, and "exit"
    leaves. Nothing is written, into `Omega` least of all."""
    names.bait(names.desktop_folder("Omega")[0])
    _, _, pick = names.desktop_folder("Ωmega")
    before = tree.snapshot(names.world.desktop)
    play(names.world, "install", [
        Output(FIRST_PROMPT), Keys("y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(pick),
        Output(FOLDER_NAME_UNUSABLE), Keys("y"), Pick(FOLDER),
        Output(confirmation(INSTALL_HEADING, names.world.folder_path)), typed("exit"),
    ])
    check_changes(before, tree.snapshot(names.world.desktop), {})
    check_no_record()


def unusable_record(names):
    """A record naming `…\\Ωmega\\` beside `Omega` is no record: "Can't read
    registry!", then the folder prompt; N leaves, everything as it was."""
    folder, folder_path, _ = names.desktop_folder("Ωmega")
    names.bait(names.desktop_folder("Omega")[0])
    names.plant_install(folder, folder_path)
    before = tree.snapshot(names.world.desktop)
    play(names.world, "uninstall", [
        Output(FIRST_PROMPT), Keys("n"),
        Output(UNINSTALL_BANNER + UNREADABLE_RECORD + FOLDER_PROMPT), Keys("n"),
    ])
    check_changes(before, tree.snapshot(names.world.desktop), {})
    check_record(names.world, folder_path + "\\")


def unusable_desktop(names):
    """The user `Ωmega`, beside a profile folder `C:\\users\\Omega` whose
    desktop holds a shortcut of the installer's name, installs into C:\\Games
    and uninstalls again: the files and the record are written and removed,
    the desktop cannot be named and gets no shortcut, and the other user's
    stays."""
    other_desktop = os.path.join(names.users, "Omega", "Desktop")
    os.makedirs(other_desktop, exist_ok=True)
    names.put(other_desktop, SHORTCUT_NAME, BAIT_BYTES)
    games = os.path.join(os.environ["WINEPREFIX"], "drive_c", FOLDER)
    os.makedirs(games, exist_ok=True)
    try:
        with wine_user(names, "Ωmega") as own:
            world = own.world
            roots = (world.desktop, other_desktop, games)
            before = tree.snapshot(*roots)
            play(world, "install", install_run("C:\\" + FOLDER, pick=MY_COMPUTER + "\\" + DRIVE_C + "\\" + FOLDER))
            check_changes(before, tree.snapshot(*roots),
                          {os.path.join(games, APP_NAME): tree.file_state(world.app_image),
                           os.path.join(games, ICON_NAME): tree.file_state(world.icon_image)})
            check_record(world, "C:\\" + FOLDER + "\\")
            play(world, "uninstall", recorded_uninstall_run("C:\\" + FOLDER + "\\"))
            check_changes(before, tree.snapshot(*roots), {})
            check_no_record()
    finally:
        shutil.rmtree(games)


MY_COMPUTER = "My Computer"
DRIVE_C = " (C:)"  # a drive without a volume label

ANSI_CASES = {
    "ansi_unusable_folder_name": unusable_folder_name,
    "ansi_unusable_record": unusable_record,
    "ansi_unusable_desktop": unusable_desktop,
}


@pytest.fixture
def ansi_world(world, installer_without_utf8):
    """The world, with the installer built without UTF-8 as its code page."""
    world.installer = installer_without_utf8
    return world


@pytest.mark.wine
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in ANSI_CASES.items()])
def test_ansi_case(case, ansi_world):
    case(Names(ansi_world))
