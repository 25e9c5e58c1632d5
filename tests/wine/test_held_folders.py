"""The folders confirmed are the folders written, under Wine.

The installer runs with administrator rights in folders that the user's
other programs can change. Here such a program acts from the Unix side
while the confirmation waits for the word, or the moment the installer says
"Start to install!" or "Start to uninstall!": it moves the chosen folder, a
parent of it, or the desktop aside and puts a link to
C:\\windows\\system32 in its place (Wine makes no link from a Windows
program; a Unix symlink is what it shows as one). Files of the installer's
names are planted there first: none of them may change, and nothing may be
created there. The installer writes and deletes only in the folders it held
as soon as the folder's path was known; a folder that no longer is where
its path leads gets nothing, its files reported as any file that cannot be
written or deleted, and the run ends with its closing line. Another Windows
program cannot rename a held folder at all, from the moment the
confirmation shows it until the run ends: an `exit` lets it go.

A folder reached through a link whose real path is far longer than any the
installer names is uninstalled all the same, and a record that names a file
counts as a folder that is gone.

The record's key made a registry link to another key is refused, never
followed. What the user confirms is what they see: characters that draw
nothing or redraw the rest show on the console by their code ("<U+202E>"),
while output through a pipe keeps the bytes. The installer asks for
RedirectionGuard at its start, which Wine 8 stubs and reports under
WINEDEBUG=fixme+process.
"""
import os
import shutil

import pytest

from harness import tree
from harness.dialogue import (APP_NAME, FIRST_PROMPT, FOLDER_PROMPT, ICON_NAME, INSTALL_BANNER, INSTALL_HEADING,
                              NO_RECORD, RECORD_KEPT, RECORD_SET, SHORTCUT_NAME, START_INSTALL, START_UNINSTALL,
                              UNINSTALL_BANNER, UNINSTALL_HEADING, confirmation, install_progress,
                              uninstall_progress)
from harness.dialogue import windows_console_bytes
from harness.freeze import Freeze
from wine.session import (FOLDER, INSTALLER_NAME, RECORD_SUBKEY, Keys, Output, Pick, Session, check_no_record,
                          check_record, install_run, play, recorded_uninstall_run, run_wine, slot_processes, typed,
                          wine)
from wine.test_console_screen import ScreenSession
from wine.test_end_to_end import check_installed

DECOYS = {APP_NAME: b"the system's own ZORP2.2.exe\r\n", ICON_NAME: b"the system's own HI.ico\r\n",
          SHORTCUT_NAME: b"the system's own shortcut\r\n"}
INSTALLED = sorted([APP_NAME, ICON_NAME])
ASIDE = ".moved-aside"
DECOY_KEY = "Software\\ZORP decoy"


def prefix_path(*parts):
    return os.path.join(os.environ["WINEPREFIX"], "drive_c", *parts)


class Decoys:
    """Files of the installer's names in C:\\windows\\system32."""

    def __init__(self):
        self.folder = prefix_path("windows", "system32")
        for name, data in DECOYS.items():
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        self.names = set(os.listdir(self.folder))

    def check(self):
        for name, data in DECOYS.items():
            path = os.path.join(self.folder, name)
            assert os.path.isfile(path) and not os.path.islink(path), "%s is gone from system32" % name
            assert tree.matches(tree.file_state(data), tree.path_state(path)), "%s in system32 was changed" % name
        created = set(os.listdir(self.folder)) - self.names
        assert not created, "created in system32: %r" % sorted(created)

    def remove(self):
        for name in DECOYS:
            path = os.path.join(self.folder, name)
            if os.path.lexists(path):
                os.remove(path)


class Swap:
    """`path` moved aside and a link to `target` put in its place, when called;
    put back as it was by undo()."""

    def __init__(self, path, target):
        self.path = path
        self.target = target
        self.aside = path + ASIDE

    def __call__(self):
        os.rename(self.path, self.aside)
        os.symlink(self.target, self.path)

    def undo(self):
        if os.path.islink(self.path):
            os.remove(self.path)
        if os.path.lexists(self.aside):
            os.rename(self.aside, self.path)

    def moved(self, path):
        """Where `path` is while the swapped one is aside."""
        if path != self.path and not path.startswith(self.path + os.sep):
            return path
        return self.aside + path[len(self.path):]


class ActingSession(Session):
    """A run in which a step may also be another program's act: a callable."""

    def step(self, step):
        if callable(step):
            step()
        else:
            super().step(step)


def put(path, data):
    with open(path, "wb") as f:
        f.write(data)


def check_installed_files(world):
    for name, image in ((APP_NAME, world.app_image), (ICON_NAME, world.icon_image)):
        with open(os.path.join(world.folder, name), "rb") as f:
            assert f.read() == image, "%s was not installed whole" % name
    assert os.path.isfile(os.path.join(world.desktop, SHORTCUT_NAME)), "no shortcut on the desktop"


def files_in(folder):
    return sorted(os.listdir(folder))


# --- The folders swapped -------------------------------------------------------------

def chosen_folder(world, place):
    """(path on the Unix side, Windows path, item picked, swap) of the folder
    for the case `place`: the folder itself, its parent, or the desktop
    replaced by a link that leads into system32."""
    system32 = prefix_path("windows", "system32")
    if place == "folder":
        return world.folder, world.folder_path, FOLDER, Swap(world.folder, system32)
    if place == "parent":
        folder = os.path.join(world.folder, "system32")
        os.mkdir(folder)
        swap = Swap(world.folder, prefix_path("windows"))
        return folder, world.folder_path + "\\system32", FOLDER + "\\system32", swap
    return world.folder, world.folder_path, FOLDER, Swap(world.desktop, system32)


# When the other program acts: while the confirmation waits for the word
# (the user reading the folder, for as long as they like), or once the run
# has started.
AT_THE_WORD = "at_the_word"
ONCE_STARTED = "once_started"


def confirmed(text, word, act, when):
    """The confirmation showing `text`, `word` typed, then the start; `act`
    done as `when` says."""
    if when == AT_THE_WORD:
        return [Output(text), act, typed(word)]
    return [Output(text), typed(word), Output(START_INSTALL if INSTALL_HEADING in text else START_UNINSTALL), act]


def install_swapped(place, when):
    """The install: the files go nowhere, reported as not written; the
    shortcut only onto the desktop that was held; the record as confirmed."""
    def case(world, monkeypatch):
        folder, folder_path, pick, swap = chosen_folder(world, place)
        decoys = Decoys()
        directory = folder_path + "\\"
        shortcut = os.path.join(world.desktop, SHORTCUT_NAME)
        progress = install_progress(directory, failed={APP_NAME, ICON_NAME})
        try:
            steps = [
                Output(FIRST_PROMPT), Keys("y"),
                Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(pick),
            ] + confirmed(confirmation(INSTALL_HEADING, folder_path), "ok", swap, when) + [
                Output(progress if when == AT_THE_WORD else progress[len(START_INSTALL):]), Keys("z"),
            ]
            play(world, "install", steps, session_class=ActingSession)
            decoys.check()
            assert files_in(swap.moved(folder)) == [], "written into the folder moved aside"
            desktop = swap.moved(world.desktop) if place == "desktop" else world.desktop
            wanted = [] if place == "desktop" else [SHORTCUT_NAME]
            assert [n for n in files_in(desktop) if not n.startswith(FOLDER)] == wanted, \
                "the desktop holds %r, not %r" % (files_in(desktop), wanted)
        finally:
            swap.undo()
            decoys.remove()
        if place != "desktop":
            assert os.path.isfile(shortcut), "no shortcut on the desktop"
        check_record(directory)
    return case


def uninstall_swapped(place, when):
    """The uninstall: nothing is deleted where the link leads. A folder moved
    away keeps its files, reported as not deleted, and the record stays; with
    the desktop moved away, the files in a folder elsewhere go and the
    shortcut on the desktop that was held stays."""
    def case(world, monkeypatch):
        if place == "desktop":
            folder = prefix_path("ZORP games")
            if os.path.lexists(folder):
                shutil.rmtree(folder)
            os.mkdir(folder)
            folder_path, swap = "C:\\ZORP games", Swap(world.desktop, prefix_path("windows", "system32"))
        else:
            folder, folder_path, _, swap = chosen_folder(world, place)
        directory = folder_path + "\\"
        put(os.path.join(folder, APP_NAME), world.app_image)
        put(os.path.join(folder, ICON_NAME), world.icon_image)
        put(os.path.join(world.desktop, SHORTCUT_NAME), b"the installed shortcut\r\n")
        world.driver("set-string", RECORD_SUBKEY, "InstallPath", "sz", directory)
        decoys = Decoys()
        failed = set() if place == "desktop" else {APP_NAME, ICON_NAME}
        progress = uninstall_progress(directory=directory, failed=failed)
        try:
            steps = [
                Output(FIRST_PROMPT), Keys("n"),
            ] + confirmed(UNINSTALL_BANNER + confirmation(UNINSTALL_HEADING, directory), "ok", swap, when) + [
                Output(progress if when == AT_THE_WORD else progress[len(START_UNINSTALL):]), Keys("z"),
            ]
            play(world, "uninstall", steps, session_class=ActingSession)
            decoys.check()
            kept = [] if place == "desktop" else INSTALLED
            assert files_in(swap.moved(folder)) == kept, \
                "the folder holds %r, not %r" % (files_in(swap.moved(folder)), kept)
            desktop_kept = [SHORTCUT_NAME] if place == "desktop" else []
            desktop = swap.moved(world.desktop) if place == "desktop" else world.desktop
            assert [n for n in files_in(desktop) if not n.startswith(FOLDER)] == desktop_kept, \
                "the desktop holds %r" % files_in(desktop)
        finally:
            swap.undo()
            decoys.remove()
        if failed:
            check_record(directory)
        else:
            check_no_record()
    return case


# --- The folder swapped while a file is written --------------------------------------

def swapped_while_written(world, freeze_rig, place, run_name):
    """An install held by the freeze rig once the application's temporary
    file holds all its bytes, the folder or a parent swapped for a link
    meanwhile: nothing is written, and the folder held keeps no temporary
    file. False when the rig missed the moment."""
    folder, folder_path, pick, swap = chosen_folder(world, place)
    decoys = Decoys()
    temporary = os.path.join(folder, "~ORP2.2.ex0")
    directory = folder_path + "\\"
    rig = []

    def arm():
        installers = slot_processes(INSTALLER_NAME)
        assert len(installers) == 1, "installers running: %r" % installers
        printed = len(windows_console_bytes(session.expected + START_INSTALL, session.encoding))
        rig.append(Freeze(freeze_rig, installers[0], "reaches", session.output_file, printed,
                          "step", "reaches", temporary, len(world.app_image)))

    session = ActingSession(world, run_name)
    try:
        for step in [Output(FIRST_PROMPT), Keys("y"), Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(pick),
                     Output(confirmation(INSTALL_HEADING, folder_path)), arm, typed("ok")]:
            session.step(step)
        with rig[0] as freeze:
            held = freeze.await_moment()
            if held == "missed":
                print("run %s: the moment did not come; trying again" % run_name)
                return False
            assert held == "held", "the installer ended before the moment"
            swap()
        for step in [Output(install_progress(directory, failed={APP_NAME, ICON_NAME})), Keys("z")]:
            session.step(step)
        session.finish()
        decoys.check()
        left = files_in(swap.moved(folder))
        assert left == [], "the folder held keeps %r" % left
    except AssertionError as failure:
        session.report(failure)
        raise
    finally:
        session.stop()
        swap.undo()
        decoys.remove()
    return True


# Wine 8's server renames and deletes a file by a path, the one the folder
# was held by with the file's name after it (server/fd.c: set_fd_name, and
# the unlink at the last close); only its creation and opening go through the
# held folder itself. Once that path leads elsewhere, no call a program can
# make reaches the held folder's entry, so its temporary file stays there.
# Windows deletes the file its handle names, wherever its folder has gone.
@pytest.mark.xfail(strict=True, reason="Wine 8 deletes by the path the folder was held by; after a swap that path "
                                       "leads elsewhere, and the temporary file stays in the folder held")
@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("place", [pytest.param(place, id="install_%s_swapped_while_written" % place)
                                   for place in ("folder", "parent")])
def test_swapped_while_written(world, freeze_rig, place):
    for attempt in range(1, 4):
        if attempt > 1:
            world.reset()
        if swapped_while_written(world, freeze_rig, place, "install-%d" % attempt):
            return
    pytest.fail("in 3 runs the freeze rig never saw the moment")


# --- The folder renamed by another Windows program -------------------------------------

def renamed_once_started(world, steps, start, answers):
    """`steps` of a run, with another Windows program trying to rename the
    folder as soon as `start` is printed; its answer goes to `answers`."""
    progress = steps[-2].text
    return steps[:-2] + [Output(start),
                         lambda: answers.append(world.driver("replace", world.folder_path, world.folder_path + " moved")),
                         Output(progress[len(start):]), Keys("z")]


def install_folder_renamed(world, monkeypatch):
    """Held, the folder cannot be renamed by another program (Wine: error 32,
    a sharing violation); the install goes on into it whole."""
    answers = []
    play(world, "install", renamed_once_started(world, install_run(world.folder_path), START_INSTALL, answers),
         session_class=ActingSession)
    assert answers == ["refused 32"], "the held folder's rename was answered %r" % answers
    check_installed(world)


def uninstall_folder_renamed(world, monkeypatch):
    """Held, the recorded folder cannot be renamed either; the uninstall
    removes the files in it."""
    for name, data in ((APP_NAME, world.app_image), (ICON_NAME, world.icon_image)):
        put(os.path.join(world.folder, name), data)
    world.driver("set-string", RECORD_SUBKEY, "InstallPath", "sz", world.folder_path + "\\")
    answers = []
    steps = recorded_uninstall_run(world.folder_path + "\\")
    play(world, "uninstall", renamed_once_started(world, steps, START_UNINSTALL, answers), session_class=ActingSession)
    assert answers == ["refused 32"], "the held folder's rename was answered %r" % answers
    assert files_in(world.folder) == [], "the folder still holds %r" % files_in(world.folder)
    check_no_record()


def rename_refused_at_the_word_and_let_go_at_exit(world, monkeypatch):
    """Held from the moment the dialog names it, the folder cannot be renamed
    while the user reads the confirmation; the word "exit" lets it go."""
    answers = []
    moved = world.folder_path + " moved"
    steps = install_run(world.folder_path, word="exit")
    steps.insert(-1, lambda: answers.append(world.driver("replace", world.folder_path, moved)))
    play(world, "exit", steps, session_class=ActingSession)
    assert answers == ["refused 32"], "the held folder's rename was answered %r" % answers
    assert world.driver("replace", world.folder_path, moved) == "done", "the folder was not let go at the exit"
    assert files_in(world.folder + " moved") == [], "written into the folder"


# --- Where the folder is, whatever its path -----------------------------------------------

def long_real_path(world, monkeypatch):
    """The recorded folder is a link to a folder whose real path is some
    1,300 characters long: both files and the record go."""
    real = prefix_path(*(["a" * 200] * 6 + ["games"]))
    os.makedirs(real)
    os.rmdir(world.folder)
    os.symlink(real, world.folder)
    try:
        for name, data in ((APP_NAME, world.app_image), (ICON_NAME, world.icon_image)):
            put(os.path.join(real, name), data)
        directory = world.folder_path + "\\"
        world.driver("set-string", RECORD_SUBKEY, "InstallPath", "sz", directory)
        play(world, "uninstall", recorded_uninstall_run(directory))
        assert files_in(real) == [], "the real folder still holds %r" % files_in(real)
        check_no_record()
    finally:
        os.remove(world.folder)
        shutil.rmtree(prefix_path("a" * 200))


def record_naming_a_file(world, monkeypatch):
    """A record that names a file: no folder of the installer's is there, the
    file stays as it is and the record goes."""
    notes = os.path.join(world.folder, "notes.txt")
    put(notes, b"the user's notes\r\n")
    directory = world.folder_path + "\\notes.txt\\"
    world.driver("set-string", RECORD_SUBKEY, "InstallPath", "sz", directory)
    play(world, "uninstall", recorded_uninstall_run(directory))
    with open(notes, "rb") as f:
        assert f.read() == b"the user's notes\r\n", "the file the record names was changed"
    check_no_record()


# --- The record's key a registry link ------------------------------------------------

def decoy_value(key=DECOY_KEY):
    result = run_wine(["reg", "query", "HKCU\\" + key, "/v", "InstallPath"])
    return result.stdout.decode("latin-1").split() if result.returncode == 0 else None


def linked_record(world, run):
    """The record's own key a link to the decoy key, which holds a record."""
    world.driver("set-string", DECOY_KEY, "InstallPath", "sz", "C:\\decoy\\")
    world.driver("link-key", RECORD_SUBKEY, DECOY_KEY)
    before = decoy_value()
    assert before and before[-1] == "C:\\decoy\\", "the decoy key was not set: %r" % (before,)
    try:
        run()
        assert decoy_value() == before, "the key the link leads to was changed: %r" % (decoy_value(),)
        assert run_wine(["reg", "query", "HKCU\\" + RECORD_SUBKEY, "/v", "InstallPath"]).stdout.count(b"decoy"), \
            "the link at the record's key is gone"
    finally:
        world.driver("unlink-key", RECORD_SUBKEY)
        wine("reg", "delete", "HKCU\\" + DECOY_KEY, "/f")


# The record's key is SOFTWARE\ZORP(v2.2). A prefix's SOFTWARE cannot be made
# a link (the prefix's own programs hold keys below it and make them again),
# so a copy of the installer keeps its record a level below UPPER_LEVEL, a
# key of the same length's name that can.
UPPER_LEVEL = "ZORPLINK"


def linked_upper_level(world, run):
    """The level above the record's key a link to the decoy key, whose
    subkey of the record's name holds a record."""
    with open(world.installer, "rb") as f:
        image = f.read()
    own_name = RECORD_SUBKEY[RECORD_SUBKEY.index("\\"):]
    key = b"SOFTWARE" + own_name.encode() + b"\0"
    assert image.count(key) == 1, "the record's key name is not in the installer once"
    moved_key = UPPER_LEVEL + own_name
    copy = os.path.join(world.work_dir, "upper-level", os.path.basename(world.installer))
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    with open(copy, "wb") as f:
        f.write(image.replace(key, moved_key.encode() + b"\0"))
    installer, world.installer = world.installer, copy
    decoy_record = DECOY_KEY + own_name
    world.driver("set-string", decoy_record, "InstallPath", "sz", "C:\\decoy\\")
    world.driver("link-key", UPPER_LEVEL, DECOY_KEY)
    before = decoy_value(decoy_record)
    assert before and before[-1] == "C:\\decoy\\", "the decoy key was not set: %r" % (before,)
    try:
        run()
        assert decoy_value(decoy_record) == before, "the key the link leads to was changed: %r" % (
            decoy_value(decoy_record),)
    finally:
        world.installer = installer
        world.driver("unlink-key", UPPER_LEVEL)
        wine("reg", "delete", "HKCU\\" + DECOY_KEY, "/f")


def install_record_key_linked(linked):
    def case(world, monkeypatch):
        """The install refuses the link: the files and the shortcut are
        written, the record is not."""
        def run():
            transcript = install_progress(world.folder_path + "\\").replace(RECORD_SET, NO_RECORD)
            play(world, "install", install_run(world.folder_path)[:-2] + [Output(transcript), Keys("z")])
            check_installed_files(world)
        linked(world, run)
    return case


def uninstall_record_key_linked(linked):
    def case(world, monkeypatch):
        """The uninstall reads no record through the link: it asks for the
        folder, removes the files there and keeps the link."""
        bait = os.path.join(world.desktop, "Bait")

        def run():
            os.mkdir(bait)
            for name in (APP_NAME, ICON_NAME):
                put(os.path.join(bait, name), b"bait\r\n")
                put(os.path.join(world.folder, name), b"installed\r\n")
            play(world, "uninstall", [
                Output(FIRST_PROMPT), Keys("n"),
                Output(UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT), Keys("y"), Pick(FOLDER),
                Output(confirmation(UNINSTALL_HEADING, world.folder_path)), typed("ok"),
                Output(uninstall_progress(record_line=RECORD_KEPT)), Keys("z"),
            ])
            assert files_in(bait) == INSTALLED, "the bait folder holds %r" % files_in(bait)
            assert files_in(world.folder) == [], "the chosen folder holds %r" % files_in(world.folder)
        linked(world, run)
    return case


# --- What the user confirms -----------------------------------------------------------

def visible(text):
    """`text` as the console shows it: each unseen character by its code."""
    unseen = [0x200E, 0x200F, 0x2060, 0xFEFF, 0x061C, 0x3164] + list(range(0x202A, 0x202F)) \
        + list(range(0x2066, 0x206A)) + list(range(0x200B, 0x200E)) + list(range(0xE0000, 0xE1000))
    return "".join("<U+%04X>" % ord(c) if ord(c) in unseen else c for c in text)


class VisibleScreenSession(ScreenSession):
    def expected_bytes(self):
        return "\n".join(visible(line).rstrip(" ") for line in self.expected.split("\n")).encode("utf-8")


def unseen_in_name(name):
    """A folder whose name holds characters that draw nothing or redraw the
    rest: the console shows them by their code at the confirmation and in
    every path; the files go into the folder of that very name; through a
    pipe the uninstall's output carries the name's own bytes."""
    def case(world, monkeypatch):
        folder = os.path.join(world.desktop, name)
        os.mkdir(folder)
        folder_path = world.folder_path.rsplit("\\", 1)[0] + "\\" + name
        play(world, "install", install_run(folder_path, pick=name), session_class=VisibleScreenSession)
        assert files_in(folder) == INSTALLED, "the folder holds %r" % files_in(folder)
        play(world, "uninstall", recorded_uninstall_run(folder_path + "\\"), encoding="utf-8")
        assert files_in(folder) == [], "the folder still holds %r" % files_in(folder)
        check_no_record()
    return case


# --- RedirectionGuard -------------------------------------------------------------------

def redirection_guard(world, monkeypatch):
    """Asked for at the start: Wine 8 reports the call it stubs."""
    monkeypatch.setenv("WINEDEBUG", "fixme+process")
    play(world, "guarded", install_run(world.folder_path, word="exit"))
    with open(os.path.join(world.work_dir, "guarded.wine.log"), "rb") as f:
        said = f.read().decode("latin-1")
    assert "SetProcessMitigationPolicy (16," in said, "no RedirectionGuard asked for; Wine said %r" % said[-2000:]


SWAPPED = {"%s_%s_swapped%s" % (flow.__name__.split("_")[0], place, "_at_the_word" if when == AT_THE_WORD else ""):
           flow(place, when)
           for when in (AT_THE_WORD, ONCE_STARTED) for flow in (install_swapped, uninstall_swapped)
           for place in ("folder", "parent", "desktop")}

CASES = {
    **SWAPPED,
    "install_folder_renamed": install_folder_renamed,
    "uninstall_folder_renamed": uninstall_folder_renamed,
    "folder_rename_refused_at_the_word": rename_refused_at_the_word_and_let_go_at_exit,
    "uninstall_long_real_path": long_real_path,
    "uninstall_record_naming_a_file": record_naming_a_file,
    "install_record_key_linked": install_record_key_linked(linked_record),
    "uninstall_record_key_linked": uninstall_record_key_linked(linked_record),
    "install_record_key_upper_level_linked": install_record_key_linked(linked_upper_level),
    "uninstall_record_key_upper_level_linked": uninstall_record_key_linked(linked_upper_level),
    "override_in_name": unseen_in_name("Games\u202egpj.exe"),
    "zero_width_in_name": unseen_in_name("Ga\u200bmes"),
    "tag_and_arabic_mark_in_name": unseen_in_name("Ga\u061cmes\U000e0067"),
    "hangul_filler_in_name": unseen_in_name("Games\u3164"),
    "redirection_guard": redirection_guard,
}


@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in CASES.items()])
def test_case(case, world, monkeypatch):
    case(world, monkeypatch)
