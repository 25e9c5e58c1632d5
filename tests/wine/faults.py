#!/usr/bin/env python3
"""Faults and hostile input for the Windows installer under Wine.

Runs inside tests/wine/with-wine.sh, with the harness of end_to_end.py: the
real installer in a console window of its own, the user played by the Win32
driver. Each case sets up a fault (a full disk, a file held open, a read-only
or linked target, a hostile record, a path too long, a name beyond ASCII, the
end of input) and then checks standard output byte for byte, the exit status
(0), every file on the desktop and in the folders around it (what the
footprint may change changes as it should, nothing else changes, no
temporary "~" file is left) and the record in the registry.

A case that cannot be shown on this machine or this Wine ends with status 77
and says why; CTest counts it as skipped.

    faults.py --list
    faults.py --case NAME --installer EXE --driver EXE
              --app-payload FILE --icon-payload FILE --work-dir DIR
"""
import hashlib
import os
import select
import shutil
import stat
import subprocess
import sys
import time

import end_to_end as e2e
from end_to_end import (APP_FILE, FIRST_PROMPT, FOLDER, FOLDER_PROMPT, ICON_FILE, INSTALL_BANNER,
                        INSTALL_CLOSING, OTHER_FILE, RECORD_KEY, SHORTCUT, UNINSTALL_BANNER,
                        UNINSTALL_CLOSING, WAIT_LIMIT, Failure, Keys, Output, Pick, confirmation,
                        Skip, expect, play, read_record, typed, windows_path)

RECORD_SUBKEY = r"Software\ZORP(v2.2)"
OLD_APP = b"an older ZORP2.2.exe\r\n" * 200
OLD_ICON = b"an older HI.ico\r\n" * 100
SHORTCUT_BYTES = b"a shortcut from before\r\n"
OTHER_BYTES = b"progress\r\n"


# --- Around the installer ------------------------------------------------------------

def wine(*command, check=True):
    return e2e.wine_output(list(command), check)


def driver(world, *arguments):
    """Runs a mode of the driver that answers at once; its standard output."""
    return wine(world.args.driver, *arguments).strip()


class Holder:
    """Another process that holds a file open without sharing it, while the block runs."""

    def __init__(self, world, path):
        self.command = ["wine", world.args.driver, "hold", path]

    def __enter__(self):
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT_LIMIT)
        line = self.process.stdout.readline() if ready else b""
        if line.strip() != b"holding":
            self.__exit__(None, None, None)
            raise Failure("the file could not be held: %r" % self.process.stderr.read())
        return self

    def __exit__(self, *exception):
        self.process.stdin.close()  # its end of input lets go of the file
        try:
            self.process.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.process.stdout.close()
        self.process.stderr.close()


def set_record(world, kind, text):
    driver(world, "set-string", RECORD_SUBKEY, "InstallPath", kind, text)


def import_record(world, value):
    """Sets the record from a .reg file, for values too long for a command line."""
    escaped = value.replace("\\", "\\\\").replace('"', '\\"')
    path = os.path.join(world.args.work_dir, "record.reg")
    with open(path, "w", encoding="latin-1", newline="") as f:
        f.write('REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\%s]\r\n"InstallPath"="%s"\r\n' % (RECORD_SUBKEY, escaped))
    wine("reg", "import", windows_path(path))


def exported_record(world):
    """{value name: text} of the record key as reg export writes it, or None without the key."""
    path = os.path.join(world.args.work_dir, "export.reg")
    if os.path.exists(path):
        os.remove(path)
    result = subprocess.run(["wine", "reg", "export", "HKCU\\" + RECORD_SUBKEY, windows_path(path), "/y"],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_LIMIT)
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


# --- The files around the installer --------------------------------------------------

def snapshot(*roots):
    """Everything under the roots: kind, mode, link target or content digest."""
    state = {}
    for root in roots:
        for folder, folders, files in os.walk(root):
            for name in folders + files:
                path = os.path.join(folder, name)
                info = os.lstat(path)
                if stat.S_ISLNK(info.st_mode):
                    state[path] = ("link", os.readlink(path))
                elif stat.S_ISDIR(info.st_mode):
                    state[path] = ("folder", stat.S_IMODE(info.st_mode))
                else:
                    with open(path, "rb") as f:
                        digest = hashlib.sha256(f.read()).hexdigest()
                    state[path] = ("file", stat.S_IMODE(info.st_mode), info.st_size, digest)
    return state


def file_state(data, mode=None):
    """A file holding `data`; with no mode, whatever mode the system gave it
    (Wine makes the .exe files it writes executable)."""
    return ("file", mode, len(data), hashlib.sha256(data).hexdigest())


def matches(wanted, got):
    if wanted is None or got is None or wanted[0] != "file" or wanted[1] is not None:
        return wanted == got
    return got[0] == "file" and got[2:] == wanted[2:]


def check_changes(before, after, changes):
    """`after` is `before` with `changes` made ({path: state, or None for gone}),
    nothing else; a "~" name that was not there before is reported as ours."""
    wanted = dict(before)
    for path, state in changes.items():
        if state is None:
            wanted.pop(path, None)
        else:
            wanted[path] = state
    temporary = [p for p in after if os.path.basename(p).startswith("~") and p not in before]
    expect(not temporary, "temporary files were left: %r" % temporary)
    differences = ["%s: %r, not %r" % (path, after.get(path), wanted.get(path))
                   for path in sorted(set(wanted) | set(after)) if not matches(wanted.get(path), after.get(path))]
    expect(not differences, "the files are not as they should be:\n  " + "\n  ".join(differences))


class Scene:
    """The world of one case: the desktop with the folder, a folder outside
    the desktop, and the folder the installer starts in."""

    def __init__(self, world):
        self.world = world
        self.outside = os.path.join(world.args.work_dir, "outside")
        self.start_folder = os.path.join(world.args.work_dir, "start")
        for folder in (self.outside, self.start_folder):
            if os.path.lexists(folder):
                shutil.rmtree(folder)
            os.mkdir(folder)
        self.roots = (world.desktop, self.outside, self.start_folder)
        self.app = os.path.join(world.folder, APP_FILE)
        self.icon = os.path.join(world.folder, ICON_FILE)
        self.shortcut = os.path.join(world.desktop, SHORTCUT)
        self.other = os.path.join(world.folder, OTHER_FILE)
        self.directory = world.folder_path + "\\"

    def put(self, path, data, mode=0o644):
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    def installed(self):
        """The footprint of a complete install, as file states."""
        return {self.app: file_state(self.world.app_image), self.icon: file_state(self.world.icon_image)}

    def snapshot(self):
        return snapshot(*self.roots)


# --- Expected transcripts ------------------------------------------------------------

def install_run(folder_path, pick=FOLDER, failed=()):
    """An install into `folder_path`, chosen as `pick`; `failed` names the files that cannot be written."""
    directory = folder_path + "\\"
    progress = ""
    for name in (APP_FILE, ICON_FILE):
        progress += "now installing " + directory + name + "\n"
        if name in failed:
            progress += "Can't write " + directory + name + "!\n"
    return [
        Output(FIRST_PROMPT), Keys("y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(pick),
        Output(confirmation("You chosed to install ZORP2.2 at:", folder_path)), typed("ok"),
        Output("Start to install!\n" + progress + "creating shortcut on desktop\n"
               "Registry value setting succeeded!\n" + INSTALL_CLOSING),
        Keys("z"),
    ]


def recorded_uninstall_run(directory):
    return [
        Output(FIRST_PROMPT), Keys("n"),
        Output(UNINSTALL_BANNER + confirmation("You installed ZORP2.2 at:", directory)), typed("ok"),
        Output("Start to uninstall!\nregistry file deleted!\n" + UNINSTALL_CLOSING),
        Keys("z"),
    ]


def unreadable_record_uninstall_run(folder_path):
    return [
        Output(FIRST_PROMPT), Keys("n"),
        Output(UNINSTALL_BANNER + "Can't read registry!\n" + FOLDER_PROMPT), Keys("y"), Pick(FOLDER),
        Output(confirmation("You installed ZORP2.2 at:", folder_path)), typed("ok"),
        Output("Start to uninstall!\nregistry file deleted!\n" + UNINSTALL_CLOSING),
        Keys("z"),
    ]


def check_record(directory):
    expect(read_record() == ("REG_SZ", directory),
           "the record holds %r, not %r" % (read_record(), ("REG_SZ", directory)))


def check_no_record():
    expect(read_record() is None, "the record exists: %r" % (read_record(),))


# --- Probes of what this Wine does --------------------------------------------------

def probe_folder(world):
    folder = os.path.join(world.args.work_dir, "probe")
    if os.path.lexists(folder):
        shutil.rmtree(folder)
    os.mkdir(folder)
    return folder


def read_only_refuses(world, operation):
    """Whether this Wine refuses `operation` ("replace" or "delete") on a read-only file."""
    folder = probe_folder(world)
    target = os.path.join(folder, "target")
    source = os.path.join(folder, "source")
    for path in (target, source):
        with open(path, "wb") as f:
            f.write(b"probe")
    wine("cmd", "/c", "attrib", "+r", windows_path(target))
    expect(not os.stat(target).st_mode & 0o222, "attrib +r did not make the probe read-only")
    if operation == "replace":
        answer = driver(world, "replace", windows_path(source), windows_path(target))
    else:
        answer = driver(world, "delete", windows_path(target))
    os.chmod(folder, 0o755)
    shutil.rmtree(folder)
    return answer != "done"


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
    expect(pages(len(world.icon_image)) > pages(len(old_app)) + 2, "the icon payload is too small for this case")
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d,mode=0755" % size, "zorp-full", world.folder],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_LIMIT)
    if mounted.returncode != 0:
        raise Skip("a small tmpfs cannot be mounted here (%s): no full disk to install on"
                   % mounted.stderr.decode("latin-1").strip())
    try:
        scene.put(scene.app, old_app)
        scene.put(scene.icon, old_icon)
        before = scene.snapshot()
        play(world, "install", install_run(world.folder_path, failed={ICON_FILE}))
        after = scene.snapshot()
        check_changes(before, after, {scene.app: file_state(world.app_image), scene.shortcut: after.get(scene.shortcut)})
        expect(os.path.isfile(scene.shortcut), "no shortcut on the desktop")
        check_record(scene.directory)
    finally:
        unmount(world.folder)


def unmount(folder):
    deadline = time.monotonic() + WAIT_LIMIT
    while subprocess.run(["umount", folder], capture_output=True).returncode != 0:
        if time.monotonic() > deadline:
            subprocess.run(["umount", "-l", folder], capture_output=True)
            raise Failure("the small file system stayed busy")
        time.sleep(e2e.POLL)


def in_use_install(world):
    """The application is held open without sharing: it cannot be replaced."""
    scene = Scene(world)
    scene.put(scene.app, OLD_APP)
    before = scene.snapshot()
    with Holder(world, world.folder_path + "\\" + APP_FILE):
        play(world, "install", install_run(world.folder_path, failed={APP_FILE}))
    after = scene.snapshot()
    check_changes(before, after, {scene.icon: file_state(world.icon_image), scene.shortcut: after.get(scene.shortcut)})
    expect(os.path.isfile(scene.shortcut), "no shortcut on the desktop")
    check_record(scene.directory)


def in_use_uninstall(world):
    """The application is held open without sharing: it is passed over silently."""
    scene = Scene(world)
    for path, data in ((scene.app, world.app_image), (scene.icon, world.icon_image),
                       (scene.other, OTHER_BYTES), (scene.shortcut, SHORTCUT_BYTES)):
        scene.put(path, data)
    set_record(world, "sz", scene.directory)
    before = scene.snapshot()
    with Holder(world, world.folder_path + "\\" + APP_FILE):
        play(world, "uninstall", recorded_uninstall_run(scene.directory))
    check_changes(before, scene.snapshot(), {scene.icon: None, scene.shortcut: None})
    check_no_record()


def read_only_install(world):
    """A read-only application is not replaced; the icon is."""
    if not read_only_refuses(world, "replace"):
        raise Skip("this Wine (running as root) moves a file over a read-only one, where Windows refuses: "
                   "a probe's MoveFileEx over a read-only file succeeded")
    scene = Scene(world)
    scene.put(scene.app, OLD_APP)
    wine("cmd", "/c", "attrib", "+r", world.folder_path + "\\" + APP_FILE)
    before = scene.snapshot()
    play(world, "install", install_run(world.folder_path, failed={APP_FILE}))
    after = scene.snapshot()
    check_changes(before, after, {scene.icon: file_state(world.icon_image), scene.shortcut: after.get(scene.shortcut)})
    check_record(scene.directory)


def read_only_uninstall(world):
    """Read-only application and icon are deleted; a read-only shortcut stays."""
    if not read_only_refuses(world, "delete"):
        raise Skip("this Wine deletes a read-only file, where Windows refuses: a probe's DeleteFile succeeded, "
                   "so neither the clearing of the attribute nor the kept shortcut can be shown")
    scene = Scene(world)
    for path, data in ((scene.app, world.app_image), (scene.icon, world.icon_image),
                       (scene.other, OTHER_BYTES), (scene.shortcut, SHORTCUT_BYTES)):
        scene.put(path, data)
    wine("cmd", "/c", "attrib +r %s & attrib +r %s & attrib +r %s" % (
        world.folder_path + "\\" + APP_FILE, world.folder_path + "\\" + ICON_FILE,
        world.folder_path.rsplit("\\", 1)[0] + "\\" + SHORTCUT))
    for path in (scene.app, scene.icon, scene.shortcut):
        expect(not os.stat(path).st_mode & 0o222, "attrib +r did not make %s read-only" % path)
    set_record(world, "sz", scene.directory)
    before = scene.snapshot()
    play(world, "uninstall", recorded_uninstall_run(scene.directory))
    check_changes(before, scene.snapshot(), {scene.app: None, scene.icon: None})
    check_no_record()


def planted_links_install(world):
    """Links at the installed names and at the first temporary name, pointing
    outside: nothing is written through them, the targets become plain files."""
    scene = Scene(world)
    victim = os.path.join(scene.outside, "victim.exe")
    scene.put(victim, b"someone else's file\r\n", mode=0o640)
    missing_icon = os.path.join(scene.outside, "created-through-the-icon-link")
    missing_temporary = os.path.join(scene.outside, "created-through-the-temporary-link")
    temporary = os.path.join(world.folder, "~" + APP_FILE[1:-1] + "0")
    os.symlink(victim, scene.app)
    os.symlink(missing_icon, scene.icon)
    os.symlink(missing_temporary, temporary)
    before = scene.snapshot()
    play(world, "install", install_run(world.folder_path))
    after = scene.snapshot()
    check_changes(before, after, dict(scene.installed(), **{scene.shortcut: after.get(scene.shortcut)}))
    expect(os.path.isfile(scene.shortcut), "no shortcut on the desktop")
    check_record(scene.directory)


def planted_links_uninstall(world):
    """Links at the installed names: the uninstall removes the links, not what they point at."""
    folder = probe_folder(world)
    target = os.path.join(folder, "target")
    with open(target, "wb") as f:
        f.write(b"probe")
    os.symlink(target, os.path.join(folder, "link"))
    driver(world, "delete", windows_path(os.path.join(folder, "link")))
    follows = not os.path.exists(target)
    shutil.rmtree(folder)
    if follows:
        raise Skip("this Wine's DeleteFile removes the file a Unix link points to, not the link "
                   "(a probe lost its target): the uninstall through links can be shown on the native build only")
    scene = Scene(world)
    outside_app = os.path.join(scene.outside, "app")
    outside_icon = os.path.join(scene.outside, "icon")
    scene.put(outside_app, b"someone else's application\r\n", mode=0o640)
    scene.put(outside_icon, b"someone else's icon\r\n", mode=0o600)
    os.symlink(outside_app, scene.app)
    os.symlink(outside_icon, scene.icon)
    set_record(world, "sz", scene.directory)
    before = scene.snapshot()
    play(world, "uninstall", recorded_uninstall_run(scene.directory))
    check_changes(before, scene.snapshot(), {scene.app: None, scene.icon: None})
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
            for name in (APP_FILE, ICON_FILE):
                scene.put(os.path.join(folder, prefix + name), b"bait\r\n")
        setter(world, scene)
        expect(exported_record(world) is not None, "the hostile record was not set")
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
    """A folder of 250 characters: the application's path (262) is past what
    the system creates, the icon's (257) is not."""
    scene = Scene(world)
    first, second = long_folder_names(world, 250)
    folder_path = world.folder_path + "\\" + first + "\\" + second
    folder = os.path.join(world.folder, first, second)
    os.makedirs(folder)
    directory = folder_path + "\\"
    icon = os.path.join(folder, ICON_FILE)
    before = scene.snapshot()
    play(world, "install", install_run(folder_path, pick=FOLDER + "\\" + first + "\\" + second, failed={APP_FILE}))
    after = scene.snapshot()
    # The shortcut names a path the system cannot open; whether the shell
    # saves such a link is the shell's business.
    check_changes(before, after, {icon: file_state(world.icon_image), scene.shortcut: after.get(scene.shortcut)})
    check_record(directory)
    before = after
    play(world, "uninstall", recorded_uninstall_run(directory))
    check_changes(before, scene.snapshot(), {icon: None, scene.shortcut: None})
    check_no_record()


def beyond_ascii(world):
    """A folder named with characters of the ANSI code page installs and uninstalls."""
    codepage = driver(world, "codepage")
    name = "Spiele Größe"
    encoding = "cp" + codepage
    try:
        name.encode(encoding)
    except (LookupError, UnicodeEncodeError):
        raise Skip("the ANSI code page %s of this Wine cannot write %r" % (codepage, name))
    scene = Scene(world)
    folder = os.path.join(world.desktop, name)
    os.mkdir(folder)
    folder_path = world.folder_path.rsplit("\\", 1)[0] + "\\" + name
    directory = folder_path + "\\"
    before = scene.snapshot()
    steps = install_run(folder_path, pick=name)
    play(world, "install", steps, encoding=encoding)
    after = scene.snapshot()
    installed = {os.path.join(folder, APP_FILE): file_state(world.app_image),
                 os.path.join(folder, ICON_FILE): file_state(world.icon_image)}
    expect(os.path.isfile(scene.shortcut), "no shortcut on the desktop")
    check_changes(before, after, dict(installed, **{scene.shortcut: after.get(scene.shortcut)}))
    # reg query writes in the console's code page; the export is exact.
    recorded = exported_record(world)
    wanted = '"' + directory.replace("\\", "\\\\") + '"'
    expect(recorded is not None and recorded.get("InstallPath") == wanted,
           "the record holds %r, not %r" % (recorded, wanted))
    fields = e2e.shortcut_fields(scene.shortcut)
    expect(fields.get("Local path") == directory + APP_FILE,
           "the shortcut's target is %r, not %r" % (fields.get("Local path"), directory + APP_FILE))
    play(world, "uninstall", recorded_uninstall_run(directory), encoding=encoding)
    check_changes(after, scene.snapshot(), {path: None for path in list(installed) + [scene.shortcut]})
    check_no_record()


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
    "read_only_install": read_only_install,
    "read_only_uninstall": read_only_uninstall,
    "planted_links_install": planted_links_install,
    "planted_links_uninstall": planted_links_uninstall,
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
    "long_paths": long_paths,
    "beyond_ascii": beyond_ascii,
    "input_ends_at_install_confirmation": input_ends_at_install_confirmation,
    "input_ends_at_uninstall_confirmation": input_ends_at_uninstall_confirmation,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES, __doc__))
