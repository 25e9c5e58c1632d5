"""Faults and hostile input for the Windows installer under Wine.

Each case sets up a fault (a full disk, a file held open, a read-only or
linked target, a link at the shortcut's name, DLLs planted beside the
installer, a folder name ending in a dot, a hostile record, a path too long,
a name beyond ASCII, the end of input), plays the user as test_end_to_end.py does, and then checks
standard output byte for byte, the exit status (0), every file on the desktop
and in the folders around it (what the footprint may change changes as it
should, nothing else changes, no temporary "~" file is left) and the record
in the registry. A case that cannot be shown on this machine or this Wine is
skipped, with the reason.
"""
import contextlib
import os
import shutil
import subprocess
import time

import pytest

from harness import tree
from harness.dialogue import (APP_NAME, FIRST_PROMPT, FOLDER_PATH_TOO_LONG, FOLDER_PROMPT, ICON_NAME, INSTALL_BANNER,
                              INSTALL_HEADING, SHORTCUT_NAME, confirmation, install_progress)
from harness.lnk import code_page_target
from wine.session import (FOLDER, INSTALLER_NAME, OTHER_FILE, POLL, RECORD_KEY, RECORD_SUBKEY, WAIT_LIMIT, Holder, Keys,
                          Output, Pick, check_changes, check_no_record, check_record, install_run, play,
                          recorded_uninstall_run, run_wine, typed, unreadable_record_uninstall_run, windows_path, wine)
from wine.test_end_to_end import check_installed

OLD_APP = b"an older ZORP2.2.exe\r\n" * 200
OLD_ICON = b"an older HI.ico\r\n" * 100
SHORTCUT_BYTES = b"a shortcut from before\r\n"
OTHER_BYTES = b"progress\r\n"


# --- The record, set as no installer would --------------------------------------------

def set_record(world, kind, text):
    world.driver("set-string", RECORD_SUBKEY, "InstallPath", kind, text)


def import_record(world, value):
    """Sets the record from a .reg file, for values too long for a command line."""
    escaped = value.replace("\\", "\\\\").replace('"', '\\"')
    path = os.path.join(world.work_dir, "record.reg")
    with open(path, "w", encoding="latin-1", newline="") as f:
        f.write('REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\%s]\r\n"InstallPath"="%s"\r\n' % (RECORD_SUBKEY, escaped))
    wine("reg", "import", windows_path(path))


def exported_record(world):
    """{value name: text} of the record key as reg export writes it, or None without the key."""
    path = os.path.join(world.work_dir, "export.reg")
    if os.path.exists(path):
        os.remove(path)
    result = run_wine(["reg", "export", "HKCU\\" + RECORD_SUBKEY, windows_path(path), "/y"])
    if result.returncode != 0:
        return None
    with open(path, "rb") as f:
        text = f.read().decode("utf-16")
    values = {}
    for line in text.splitlines():
        if line.startswith('"'):
            name, _, data = line[1:].partition('"=')
            values[name] = data
    return values


class Scene:
    """The world of one case: the desktop with the folder, a folder outside
    the desktop, and the folder the installer starts in."""

    def __init__(self, world):
        self.world = world
        self.outside = os.path.join(world.work_dir, "outside")
        self.start_folder = os.path.join(world.work_dir, "start")
        for folder in (self.outside, self.start_folder):
            if os.path.lexists(folder):
                shutil.rmtree(folder)
            os.mkdir(folder)
        self.roots = (world.desktop, self.outside, self.start_folder)
        self.app = os.path.join(world.folder, APP_NAME)
        self.icon = os.path.join(world.folder, ICON_NAME)
        self.shortcut = os.path.join(world.desktop, SHORTCUT_NAME)
        self.other = os.path.join(world.folder, OTHER_FILE)
        self.directory = world.folder_path + "\\"

    def put(self, path, data, mode=0o644):
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def installed(self):
        """The footprint of a complete install, as file states."""
        return {self.app: tree.file_state(self.world.app_image), self.icon: tree.file_state(self.world.icon_image)}

    def snapshot(self):
        return tree.snapshot(*self.roots)


# --- Probes of what this Wine does --------------------------------------------------

def probe_folder(world):
    folder = os.path.join(world.work_dir, "probe")
    if os.path.lexists(folder):
        shutil.rmtree(folder)
    os.mkdir(folder)
    return folder


def read_only_refuses(world, operation, unchangeable=False):
    """Whether this Wine refuses `operation` ("replace" or "delete") on a
    read-only file; or on one that is also `unchangeable` (see below), False
    where it cannot be made so."""
    folder = probe_folder(world)
    target = os.path.join(folder, "target")
    source = os.path.join(folder, "source")
    for path in (target, source):
        with open(path, "wb") as f:
            f.write(b"probe")
    wine("cmd", "/c", "attrib", "+r", windows_path(target))
    assert not os.stat(target).st_mode & 0o222, "attrib +r did not make the probe read-only"
    answer = "done"
    if not unchangeable or immutable(target, True):
        try:
            if operation == "replace":
                answer = world.driver("replace", windows_path(source), windows_path(target))
            else:
                answer = world.driver("delete", windows_path(target))
        finally:
            if unchangeable:
                immutable(target, False)
    os.chmod(folder, 0o755)
    shutil.rmtree(folder)
    return answer != "done"


def immutable(path, on):
    """Makes the file `path` one that the file system lets no one change,
    rename, replace or delete (chattr +i), or lets go of it; whether that was
    done. It takes root (CAP_LINUX_IMMUTABLE) and a file system that has the
    attribute (ext4, xfs, btrfs, tmpfs since Linux 6.0)."""
    if not shutil.which("chattr"):
        return False
    done = subprocess.run(["chattr", "+i" if on else "-i", path], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT_LIMIT)
    return done.returncode == 0


# --- The cases ----------------------------------------------------------------------

def disk_full(world):
    """The folder is a small file system: the application fits, the icon does not."""
    scene = Scene(world)
    page = os.sysconf("SC_PAGE_SIZE")
    pages = lambda size: -(-size // page)  # noqa: E731
    old_app, old_icon = OLD_APP[:page], OLD_ICON[:page]
    # Room for both old files, the new application and two pages more; after
    # the application has replaced its old file, less than the icon is free.
    size = page * (pages(len(old_app)) + pages(len(old_icon)) + pages(len(world.app_image)) + 2)
    assert pages(len(world.icon_image)) > pages(len(old_app)) + 2, "the icon payload is too small for this case"
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "zorp-full", world.folder],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_LIMIT)
    if mounted.returncode != 0:
        pytest.skip("a small tmpfs cannot be mounted here (%s): no full disk to install on"
                    % mounted.stderr.decode("latin-1").strip())
    try:
        scene.put(scene.app, old_app)
        scene.put(scene.icon, old_icon)
        before = scene.snapshot()
        play(world, "install", install_run(world.folder_path, failed={ICON_NAME}))
        after = scene.snapshot()
        check_changes(before, after, {scene.app: tree.file_state(world.app_image), scene.shortcut: after.get(scene.shortcut)})
        assert os.path.isfile(scene.shortcut), "no shortcut on the desktop"
        check_record(scene.directory)
    finally:
        unmount(world.folder)


def unmount(folder):
    deadline = time.monotonic() + WAIT_LIMIT
    while subprocess.run(["umount", folder], capture_output=True).returncode != 0:
        if time.monotonic() > deadline:
            subprocess.run(["umount", "-l", folder], capture_output=True)
            raise AssertionError("the small file system stayed busy")
        time.sleep(POLL)


def in_use_install(world):
    """The application is held open without sharing: it cannot be replaced."""
    scene = Scene(world)
    scene.put(scene.app, OLD_APP)
    before = scene.snapshot()
    with Holder(world, world.folder_path + "\\" + APP_NAME):
        play(world, "install", install_run(world.folder_path, failed={APP_NAME}))
    after = scene.snapshot()
    check_changes(before, after, {scene.icon: tree.file_state(world.icon_image), scene.shortcut: after.get(scene.shortcut)})
    assert os.path.isfile(scene.shortcut), "no shortcut on the desktop"
    check_record(scene.directory)


def in_use_uninstall(world):
    """The application is held open without sharing (the game running): the
    uninstall says it cannot delete it and keeps the record; run again once
    the application is let go, it removes it and the record."""
    scene = Scene(world)
    for path, data in ((scene.app, world.app_image), (scene.icon, world.icon_image),
                       (scene.other, OTHER_BYTES), (scene.shortcut, SHORTCUT_BYTES)):
        scene.put(path, data)
    set_record(world, "sz", scene.directory)
    before = scene.snapshot()
    with Holder(world, world.folder_path + "\\" + APP_NAME):
        play(world, "uninstall", recorded_uninstall_run(scene.directory, failed={APP_NAME}))
    after = scene.snapshot()
    check_changes(before, after, {scene.icon: None, scene.shortcut: None})
    check_record(scene.directory)
    play(world, "uninstall-again", recorded_uninstall_run(scene.directory))
    check_changes(after, scene.snapshot(), {scene.app: None})
    check_no_record()


def append_only(path, on):
    """Makes the folder `path` one that takes new files but lets none be
    deleted or renamed (chattr +a), or lets go of it; whether that was done.
    It takes root and a file system that has the attribute."""
    if not shutil.which("chattr"):
        return False
    done = subprocess.run(["chattr", "+a" if on else "-a", path], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=WAIT_LIMIT)
    return done.returncode == 0


@contextlib.contextmanager
def deletions_refused(world):
    """The installer's folder lets nothing be deleted while the block runs."""
    if not append_only(world.folder, True):
        pytest.skip("the folder cannot be made append-only: chattr +a takes root and a file system that has it")
    try:
        yield
    finally:
        append_only(world.folder, False)


@contextlib.contextmanager
def application_held(world):
    """The application is held open without sharing (the game running) while the block runs."""
    with Holder(world, world.folder_path + "\\" + APP_NAME):
        yield


def read_only_kept_uninstall(refusal, failed):
    """The read-only application cannot be deleted (`refusal`): the uninstall
    says so for the `failed` files and keeps the record, and the application
    stays read-only, as it was."""
    def case(world):
        scene = Scene(world)
        for path, data in ((scene.app, world.app_image), (scene.icon, world.icon_image)):
            scene.put(path, data)
        wine("cmd", "/c", "attrib", "+r", world.folder_path + "\\" + APP_NAME)
        assert not os.stat(scene.app).st_mode & 0o222, "attrib +r did not make the application read-only"
        set_record(world, "sz", scene.directory)
        before = scene.snapshot()
        with refusal(world):
            play(world, "uninstall", recorded_uninstall_run(scene.directory, failed=failed))
        check_changes(before, scene.snapshot(), {} if ICON_NAME in failed else {scene.icon: None})
        check_record(scene.directory)
    return case


def append_only_install(world):
    """A folder that takes new files but lets none be deleted or renamed:
    "Can't write" for both files, the older ones kept, and of each file's
    temporary files at most the first stays, the one the system would not
    delete."""
    scene = Scene(world)
    scene.put(scene.app, OLD_APP)
    scene.put(scene.icon, OLD_ICON)
    before = scene.snapshot()
    with deletions_refused(world):
        play(world, "install", install_run(world.folder_path, failed={APP_NAME, ICON_NAME}))
        after = scene.snapshot()
    left = {os.path.basename(path) for path in after if path not in before and os.path.dirname(path) == world.folder}
    assert left <= {"~ORP2.2.ex0", "~I.ic0"}, "%d temporary files stayed, %r among them" % (len(left), sorted(left)[:4])
    for path in (scene.app, scene.icon):
        assert after[path] == before[path], "%s changed" % path
    check_record(scene.directory)


def wineserver_of_slot():
    """The process id of this slot's persistent wineserver."""
    prefix = os.environ["WINEPREFIX"].encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry, "rb") as f:
                if not f.read().startswith(b"wineserver"):  # wineserver64 too
                    continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if b"WINEPREFIX=" + prefix in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    raise AssertionError("this slot has no wineserver running")


@contextlib.contextmanager
def first_unlink_fails(path):
    """The slot's wineserver (which deletes Wine's files) fails its first
    deletion of `path` while the block runs, as a file system may."""
    if not shutil.which("strace"):
        pytest.skip("no strace here to fail a deletion of Wine's server")
    tracer = subprocess.Popen(["strace", "-f", "-qq", "-o", "/dev/null", "-p", str(wineserver_of_slot()), "-P", path,
                               "-e", "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:error=EPERM:when=1"],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        # strace attaches before it says anything of the process it traces.
        deadline = time.monotonic() + WAIT_LIMIT
        while not tracer_attached(tracer.pid):
            assert tracer.poll() is None and time.monotonic() < deadline, (
                "strace did not attach: %r" % tracer.stderr.read())
            time.sleep(POLL)
        yield
    finally:
        tracer.terminate()
        tracer.wait(timeout=WAIT_LIMIT)


def tracer_attached(tracer):
    with open("/proc/%d/status" % wineserver_of_slot()) as f:
        return any(line.split() == ["TracerPid:", str(tracer)] for line in f)


def failed_temporary_deletion_install(world):
    """The first deletion of the application's first temporary file fails
    (Wine deletes it at its close, after the mark the file takes there):
    it is deleted again, and the install goes on as if nothing had failed."""
    scene = Scene(world)
    before = scene.snapshot()
    with first_unlink_fails(os.path.realpath(os.path.join(world.folder, "~ORP2.2.ex0"))):
        play(world, "install", install_run(world.folder_path))
    after = scene.snapshot()
    check_changes(before, after, dict(scene.installed(), **{scene.shortcut: after.get(scene.shortcut)}))
    check_record(scene.directory)


def read_only_install(world):
    """A read-only application is not replaced; the icon is. Wine 8 moves a
    file over a read-only one, as root or not, where Windows refuses: the
    refusal then comes from the file system, the application being made
    immutable as well (which keeps its read-only mode as it is)."""
    unchangeable = not read_only_refuses(world, "replace")
    if unchangeable and not read_only_refuses(world, "replace", unchangeable=True):
        pytest.skip("this Wine moves a file over a read-only one, where Windows refuses, and the file system here "
                    "cannot refuse it instead: chattr +i takes root and a file system that has the attribute")
    scene = Scene(world)
    scene.put(scene.app, OLD_APP)
    wine("cmd", "/c", "attrib", "+r", world.folder_path + "\\" + APP_NAME)
    assert not unchangeable or immutable(scene.app, True), "the application could not be made immutable"
    try:
        before = scene.snapshot()
        play(world, "install", install_run(world.folder_path, failed={APP_NAME}))
        after = scene.snapshot()
    finally:
        if unchangeable:
            immutable(scene.app, False)
    check_changes(before, after, {scene.icon: tree.file_state(world.icon_image), scene.shortcut: after.get(scene.shortcut)})
    check_record(scene.directory)


def read_only_uninstall(world):
    """Read-only application and icon are deleted; a read-only shortcut stays."""
    if not read_only_refuses(world, "delete"):
        pytest.skip("this Wine deletes a read-only file, where Windows refuses: a probe's DeleteFile succeeded, "
                    "so neither the clearing of the attribute nor the kept shortcut can be shown")
    scene = Scene(world)
    for path, data in ((scene.app, world.app_image), (scene.icon, world.icon_image),
                       (scene.other, OTHER_BYTES), (scene.shortcut, SHORTCUT_BYTES)):
        scene.put(path, data)
    wine("cmd", "/c", "attrib +r %s & attrib +r %s & attrib +r %s" % (
        world.folder_path + "\\" + APP_NAME, world.folder_path + "\\" + ICON_NAME,
        world.folder_path.rsplit("\\", 1)[0] + "\\" + SHORTCUT_NAME))
    for path in (scene.app, scene.icon, scene.shortcut):
        assert not os.stat(path).st_mode & 0o222, "attrib +r did not make %s read-only" % path
    set_record(world, "sz", scene.directory)
    before = scene.snapshot()
    play(world, "uninstall", recorded_uninstall_run(scene.directory))
    check_changes(before, scene.snapshot(), {scene.app: None, scene.icon: None})
    check_no_record()


def planted_links_install(world):
    """Links at the installed names and at the first temporary names (the
    application's and the shortcut's), pointing outside: nothing is written
    through them, the targets become plain files."""
    scene = Scene(world)
    victim = os.path.join(scene.outside, "victim.exe")
    scene.put(victim, b"someone else's file\r\n", mode=0o640)
    missing_icon = os.path.join(scene.outside, "created-through-the-icon-link")
    missing_temporary = os.path.join(scene.outside, "created-through-the-temporary-link")
    missing_shortcut_temporary = os.path.join(scene.outside, "created-through-the-shortcut-temporary-link")
    temporary = os.path.join(world.folder, "~" + APP_NAME[1:-1] + "0")
    shortcut_temporary = os.path.join(world.desktop, "~" + SHORTCUT_NAME[1:-1] + "0")
    os.symlink(victim, scene.app)
    os.symlink(missing_icon, scene.icon)
    os.symlink(missing_temporary, temporary)
    os.symlink(missing_shortcut_temporary, shortcut_temporary)
    before = scene.snapshot()
    play(world, "install", install_run(world.folder_path))
    after = scene.snapshot()
    check_changes(before, after, dict(scene.installed(), **{scene.shortcut: after.get(scene.shortcut)}))
    assert os.path.isfile(scene.shortcut), "no shortcut on the desktop"
    check_record(scene.directory)


def planted_links_uninstall(world):
    """Links at the installed names: the uninstall removes the links, never
    what they point at. Windows opens a link itself where asked to; a Wine
    that follows a Unix link whatever it is asked (a probe's DeleteFile loses
    its target) leaves the uninstall no way to delete the link alone, so
    there it keeps the links, says so, and keeps the record."""
    folder = probe_folder(world)
    target = os.path.join(folder, "target")
    with open(target, "wb") as f:
        f.write(b"probe")
    os.symlink(target, os.path.join(folder, "link"))
    world.driver("delete", windows_path(os.path.join(folder, "link")))
    follows = not os.path.exists(target)
    shutil.rmtree(folder)
    scene = Scene(world)
    outside_app = os.path.join(scene.outside, "app")
    outside_icon = os.path.join(scene.outside, "icon")
    scene.put(outside_app, b"someone else's application\r\n", mode=0o640)
    scene.put(outside_icon, b"someone else's icon\r\n", mode=0o600)
    os.symlink(outside_app, scene.app)
    os.symlink(outside_icon, scene.icon)
    set_record(world, "sz", scene.directory)
    before = scene.snapshot()
    kept = {APP_NAME, ICON_NAME} if follows else set()
    play(world, "uninstall", recorded_uninstall_run(scene.directory, failed=kept))
    check_changes(before, scene.snapshot(), {} if follows else {scene.app: None, scene.icon: None})
    if follows:
        check_record(scene.directory)
    else:
        check_no_record()


# Hostile records: how the value is set, and whether the read gives a usable
# install directory (the Games folder's) or counts as no record.
def hostile_record(setter, usable=False, baits=()):
    def case(world):
        scene = Scene(world)
        for path, data in ((scene.app, world.app_image), (scene.icon, world.icon_image),
                           (scene.other, OTHER_BYTES), (scene.shortcut, SHORTCUT_BYTES)):
            scene.put(path, data)
        # Files where a misread record would lead the uninstall.
        for bait in baits:
            folder, _, prefix = bait(scene)
            os.makedirs(folder, exist_ok=True)
            for name in (APP_NAME, ICON_NAME):
                scene.put(os.path.join(folder, prefix + name), b"bait\r\n")
        setter(world, scene)
        assert exported_record(world) is not None, "the hostile record was not set"
        before = scene.snapshot()
        if usable:
            steps = recorded_uninstall_run(scene.directory)
        else:
            steps = unreadable_record_uninstall_run(world.folder_path)
        play(world, "uninstall", steps, cwd=scene.start_folder)
        check_changes(before, scene.snapshot(), {scene.app: None, scene.icon: None, scene.shortcut: None})
        check_no_record()
    return case


def value(kind, text):
    return lambda world, scene: set_record(world, kind, text(world, scene) if callable(text) else text)


def dword(world, scene):
    wine("reg", "add", RECORD_KEY, "/v", "InstallPath", "/t", "REG_DWORD", "/d", "305419896", "/f")


def long_path_value(length):
    """An absolute folder path of `length` characters, ending in the separator."""
    def text(world, scene):
        head = world.folder_path + "\\"
        return head + "x" * (length - len(head) - 1) + "\\"
    return text


def imported(text):
    return lambda world, scene: import_record(world, text(world, scene))


# Records no install could write, each of which the system would take to
# name C:\windows (or a folder in it), where files of the installer's names
# wait: the uninstall, with administrator rights, would delete them.
DECOY_FOLDER = "ZORP decoy folder"  # a long name, whose short form differs


def decoys_in_windows(setter, below=()):
    """The hostile record case, with decoys in C:\\windows (or the folder
    `below` names there) that must outlive it."""
    case = hostile_record(setter)

    def run(world):
        folder = os.path.join(os.environ["WINEPREFIX"], "drive_c", "windows", *below)
        os.makedirs(folder, exist_ok=True)
        decoys = {os.path.join(folder, name): b"a decoy " + name.encode() for name in (APP_NAME, ICON_NAME)}
        try:
            for path, data in decoys.items():
                with open(path, "wb") as f:
                    f.write(data)
            case(world)
            for path, data in decoys.items():
                assert tree.matches(tree.file_state(data), tree.path_state(path)), "%s was changed or deleted" % path
        finally:
            for path in decoys:
                if os.path.lexists(path):
                    os.remove(path)
            if below:
                shutil.rmtree(folder, ignore_errors=True)
    return run


def climbing_to_windows(world, scene):
    """The chosen folder's directory, then ".." up to the drive and down to C:\\windows."""
    return scene.directory + "..\\" * (scene.directory.count("\\") - 1) + "windows\\"


def short_name_in_windows(world, scene):
    return world.driver("short-path", "C:\\windows\\" + DECOY_FOLDER) + "\\"


# The folder beside the chosen one whose name the record's text starts with,
# and the folder the installer starts in.
beside_folder = lambda scene: (scene.world.desktop, None, FOLDER)  # noqa: E731
in_start_folder = lambda name: lambda scene: (os.path.join(scene.start_folder, name), None, "")  # noqa: E731


# --- Long paths and names beyond ASCII ----------------------------------------------

def long_folder_names(world, length):
    """Two nested folder names under the folder that make a path of `length` characters."""
    rest = length - len(world.folder_path) - 2
    return "a" * (rest // 2), "b" * (rest - rest // 2)


def long_paths(world):
    """A folder of 250 characters, whose application path (262) would be past
    what the system creates: refused at the prompt, before anything is written
    or recorded; the folder picked next installs whole."""
    scene = Scene(world)
    first, second = long_folder_names(world, 250)
    long_folder = os.path.join(world.folder, first, second)
    os.makedirs(long_folder)
    before = scene.snapshot()
    play(world, "install", [
        Output(FIRST_PROMPT), Keys("y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(FOLDER + "\\" + first + "\\" + second),
        Output(FOLDER_PATH_TOO_LONG), Keys("y"), Pick(FOLDER),
        Output(confirmation(INSTALL_HEADING, world.folder_path)), typed("ok"),
        Output(install_progress(world.folder_path + "\\")), Keys("z"),
    ])
    after = scene.snapshot()
    check_changes(before, after, {os.path.join(world.folder, APP_NAME): tree.file_state(world.app_image),
                                  os.path.join(world.folder, ICON_NAME): tree.file_state(world.icon_image),
                                  scene.shortcut: after.get(scene.shortcut)})
    check_record(world.folder_path + "\\")


def beyond_ascii(world):
    """A folder named with letters beyond ASCII installs and uninstalls; the
    installer's code page is UTF-8 whatever the system's ANSI code page is,
    so its output carries the name in UTF-8."""
    name = "Spiele Größe"
    encoding = "utf-8"
    scene = Scene(world)
    folder = os.path.join(world.desktop, name)
    os.mkdir(folder)
    folder_path = world.folder_path.rsplit("\\", 1)[0] + "\\" + name
    directory = folder_path + "\\"
    before = scene.snapshot()
    steps = install_run(folder_path, pick=name)
    play(world, "install", steps, encoding=encoding)
    after = scene.snapshot()
    installed = {os.path.join(folder, APP_NAME): tree.file_state(world.app_image),
                 os.path.join(folder, ICON_NAME): tree.file_state(world.icon_image)}
    assert os.path.isfile(scene.shortcut), "no shortcut on the desktop"
    check_changes(before, after, dict(installed, **{scene.shortcut: after.get(scene.shortcut)}))
    # reg query writes in the console's code page; the export is exact.
    recorded = exported_record(world)
    wanted = '"' + directory.replace("\\", "\\\\") + '"'
    assert recorded is not None and recorded.get("InstallPath") == wanted, \
        "the record holds %r, not %r" % (recorded, wanted)
    # The narrow target is in the system's code page, which every other
    # program reads it in, not in the installer's UTF-8.
    target = code_page_target(scene.shortcut)
    assert target == (directory + APP_NAME).encode("cp" + world.driver("codepage")), \
        "the shortcut's target is %r, not %r" % (target, directory + APP_NAME)
    play(world, "uninstall", recorded_uninstall_run(directory), encoding=encoding)
    check_changes(after, scene.snapshot(), {path: None for path in list(installed) + [scene.shortcut]})
    check_no_record()


# --- What is planted where the installer looks ---------------------------------------

# The DLLs elevated installers have been attacked through, by a copy planted
# in the folder they were started from, and comctl32, which the folder dialog
# loads. Wine's advapi32 takes version.dll from there before any code of a
# program runs (Windows' does not), so that name cannot be shown here.
PLANTED_DLLS = ["winmm", "uxtheme", "dwmapi", "propsys", "userenv", "cryptbase", "profapi", "apphelp", "oleacc",
                "ntmarta", "cryptsp", "msi", "iphlpapi", "sspicli", "wldp", "dbghelp", "secur32", "netapi32",
                "winhttp", "comctl32"]
CONTROL_LOADS = {"winmm", "dwmapi"}  # what the control program must take from its folder
MARKER_SUFFIX = ".dll.loaded"


def built_beside_driver(world, name):
    """The marker DLL and the control program are built beside the driver."""
    return os.path.join(os.path.dirname(world.driver_exe), name)


def markers(folder):
    """The planted DLLs that were loaded: each leaves "<its file>.loaded"."""
    return sorted(name[:-len(MARKER_SUFFIX)].lower() for name in os.listdir(folder)
                  if name.lower().endswith(MARKER_SUFFIX))


@contextlib.contextmanager
def native_first():
    """Windows' order for the planted names while the block runs: a DLL that
    is no KnownDLL is looked for in the program's folder first. Wine loads its
    own copies first unless told otherwise, and has no KnownDLLs."""
    saved = os.environ.get("WINEDLLOVERRIDES")
    os.environ["WINEDLLOVERRIDES"] = ";".join(filter(None, [saved, ",".join(PLANTED_DLLS) + "=n,b"]))
    try:
        yield
    finally:
        if saved is None:
            os.environ.pop("WINEDLLOVERRIDES", None)
        else:
            os.environ["WINEDLLOVERRIDES"] = saved


def planted_dlls(world):
    """Marker DLLs under system DLLs' names beside the installer: a whole
    install (the folder dialog, the shortcut) and uninstall load none of them,
    where a control program in the same setting loads its two."""
    scene = Scene(world)
    control_folder = os.path.join(world.work_dir, "control")
    if os.path.lexists(control_folder):
        shutil.rmtree(control_folder)
    os.mkdir(control_folder)
    control = os.path.join(control_folder, "dll-search-control.exe")
    shutil.copyfile(built_beside_driver(world, "dll-search-control.exe"), control)
    installer = os.path.join(scene.start_folder, INSTALLER_NAME)
    shutil.copyfile(world.installer, installer)
    world.installer = installer
    for folder in (control_folder, scene.start_folder):
        for name in PLANTED_DLLS:
            shutil.copyfile(built_beside_driver(world, "marker.dll"), os.path.join(folder, name + ".dll"))
    with native_first():
        run_wine([windows_path(control)], cwd=control_folder)
        assert set(markers(control_folder)) >= CONTROL_LOADS, \
            "broken rig: the control program did not load its planted %s (markers: %r)" % (
                " and ".join(sorted(CONTROL_LOADS)), markers(control_folder))
        play(world, "install", install_run(world.folder_path), cwd=scene.start_folder)
        assert not markers(scene.start_folder), "the install loaded planted DLLs"
        check_installed(world)
        play(world, "uninstall", recorded_uninstall_run(scene.directory), cwd=scene.start_folder)
    assert not markers(scene.start_folder), "the uninstall loaded planted DLLs"
    check_no_record()


def planted_link_at_shortcut(kind):
    """A link at the shortcut's name: the shortcut replaces the link itself,
    and nothing is written through it (or created where it points)."""
    def case(world):
        scene = Scene(world)
        victim = os.path.join(scene.outside, "victim.ini")
        if kind == "dangling":
            os.symlink(victim, scene.shortcut)
        else:
            scene.put(victim, b"someone else's file\r\n", mode=0o640)
            (os.symlink if kind == "symbolic" else os.link)(victim, scene.shortcut)
        before = scene.snapshot()
        play(world, "install", install_run(world.folder_path))
        after = scene.snapshot()
        assert not os.path.islink(scene.shortcut), "the link is still at the shortcut's name"
        if kind == "hard":
            assert not os.path.samefile(scene.shortcut, victim), "the shortcut is still the other file's hard link"
        check_changes(before, after, dict(scene.installed(), **{scene.shortcut: after.get(scene.shortcut)}))
        check_installed(world)
    return case


def folder_name_ending_in(character):
    """A chosen folder whose name ends in `character`, beside the folder of the
    name without it: nothing is written into or deleted from that other
    folder; the files are reported as not written, the texts and the record
    keep the chosen name."""
    def case(world):
        scene = Scene(world)
        name = FOLDER + character
        os.mkdir(os.path.join(world.desktop, name))
        folder_path = world.folder_path + character
        before = scene.snapshot()
        play(world, "install", install_run(folder_path, pick=name, failed={APP_NAME, ICON_NAME}))
        after = scene.snapshot()
        check_changes(before, after, {scene.shortcut: after.get(scene.shortcut)})
        check_record(folder_path + "\\")
        # The files of another install in the folder of the shorter name.
        scene.put(scene.app, world.app_image)
        scene.put(scene.icon, world.icon_image)
        before = scene.snapshot()
        play(world, "uninstall", recorded_uninstall_run(folder_path + "\\"))
        check_changes(before, scene.snapshot(), {scene.shortcut: None})
        check_no_record()
    return case


# --- End of input --------------------------------------------------------------------

def input_ends_at_install_confirmation(world):
    """Standard input has ended when the word is read: nothing is installed."""
    scene = Scene(world)
    scene.put(scene.app, OLD_APP)
    before = scene.snapshot()
    play(world, "install", install_run(world.folder_path)[:6], input_ended=True)
    check_changes(before, scene.snapshot(), {})
    check_no_record()


def input_ends_at_uninstall_confirmation(world):
    """Ctrl+Z and Enter at the confirmation, the console's end of input: nothing is removed."""
    scene = Scene(world)
    for path, data in ((scene.app, world.app_image), (scene.icon, world.icon_image),
                       (scene.shortcut, SHORTCUT_BYTES)):
        scene.put(path, data)
    set_record(world, "sz", scene.directory)
    before = scene.snapshot()
    play(world, "uninstall", recorded_uninstall_run(scene.directory)[:3] + [Keys("Ctrl+Z", "Enter")])
    check_changes(before, scene.snapshot(), {})
    check_record(scene.directory)


CASES = {
    "disk_full": disk_full,
    "in_use_install": in_use_install,
    "in_use_uninstall": in_use_uninstall,
    "in_use_read_only_uninstall": read_only_kept_uninstall(application_held, {APP_NAME}),
    "append_only_read_only_uninstall": read_only_kept_uninstall(deletions_refused, {APP_NAME, ICON_NAME}),
    "append_only_install": append_only_install,
    "failed_temporary_deletion_install": failed_temporary_deletion_install,
    "read_only_install": read_only_install,
    "read_only_uninstall": read_only_uninstall,
    "planted_links_install": planted_links_install,
    "planted_links_uninstall": planted_links_uninstall,
    "planted_dlls": planted_dlls,
    "planted_symbolic_link_at_shortcut": planted_link_at_shortcut("symbolic"),
    "planted_dangling_link_at_shortcut": planted_link_at_shortcut("dangling"),
    "planted_hard_link_at_shortcut": planted_link_at_shortcut("hard"),
    "folder_name_ending_in_dot": folder_name_ending_in("."),
    "folder_name_ending_in_space": folder_name_ending_in(" "),
    "record_dword": hostile_record(dword),
    "record_empty": hostile_record(value("sz", "")),
    "record_256_characters": hostile_record(value("sz", long_path_value(256))),
    "record_33000_characters": hostile_record(imported(long_path_value(33000))),
    "record_relative": hostile_record(value("sz", FOLDER + "\\"), baits=[in_start_folder(FOLDER)]),
    "record_without_separator": hostile_record(value("sz", lambda world, scene: world.folder_path),
                                               baits=[beside_folder]),
    "record_unterminated": hostile_record(value("unterminated_sz", lambda world, scene: scene.directory),
                                          usable=True),
    "record_unterminated_256_characters": hostile_record(value("unterminated_sz", long_path_value(256))),
    "record_expandable": hostile_record(value("expand_sz", "%USERPROFILE%\\Desktop\\" + FOLDER + "\\"),
                                        usable=True),
    "record_expandable_unset": hostile_record(value("expand_sz", "%ZORP_UNSET%\\"),
                                              baits=[in_start_folder("%ZORP_UNSET%")]),
    "record_climbing": decoys_in_windows(value("sz", climbing_to_windows)),
    "record_forward_slash": decoys_in_windows(value("sz", "C:\\windows/\\")),
    "record_device_namespace": decoys_in_windows(value("sz", "\\\\?\\C:\\windows\\")),
    "record_stream": decoys_in_windows(value("sz", "C:\\windows::$INDEX_ALLOCATION\\")),
    "record_short_name": decoys_in_windows(value("sz", short_name_in_windows), below=(DECOY_FOLDER,)),
    "long_paths": long_paths,
    "beyond_ascii": beyond_ascii,
    "input_ends_at_install_confirmation": input_ends_at_install_confirmation,
    "input_ends_at_uninstall_confirmation": input_ends_at_uninstall_confirmation,
}


@pytest.mark.wine
@pytest.mark.fault
@pytest.mark.parametrize("case", [pytest.param(case, id=name) for name, case in CASES.items()])
def test_case(case, world):
    case(world)
