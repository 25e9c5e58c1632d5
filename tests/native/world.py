"""A temporary user for the native installer: home, configuration, desktop
and an install folder that already holds a file of its own, all in a folder
of the case's own, so the real home, desktop and configuration are never
touched."""
import ctypes
import os
import shutil

import pytest

from harness.dialogue import APP_NAME, ICON_NAME, SHORTCUT_NAME

KEY_PATH = ("zorp-installer", "registry", "HKEY_CURRENT_USER", "SOFTWARE", "ZORP(v2.2)")
OWN_FILE_BYTES = b"the user's own file"
SANITIZER_OPTIONS = ("ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")
# The start of a script that runs the installer under strace: LeakSanitizer
# cannot look for leaks in a process that another one traces, so a sanitized
# installer skips that there (the other cases look).
UNDER_STRACE = '#!/bin/sh\nASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"\nexport ASAN_OPTIONS\n'


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class World:
    def __init__(self, root, payload, folder_name="games"):
        self.root = root
        self.app = payload.app
        self.icon = payload.icon
        self.home = os.path.join(root, "home")
        self.config = os.path.join(root, "config")
        self.desktop = os.path.join(self.home, "Desktop")
        self.folder = os.path.join(root, folder_name)
        for path in (self.home, self.config, self.desktop, self.folder):
            os.makedirs(path)
        self.other_file = os.path.join(self.folder, "saves.dat")
        write(self.other_file, OWN_FILE_BYTES)
        self.key = os.path.join(self.config, *KEY_PATH)
        self.record = os.path.join(self.key, "InstallPath.REG_SZ")
        self.shortcut = os.path.join(self.desktop, SHORTCUT_NAME)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DESKTOP_DIR": self.desktop,
        }
        # A sanitized installer reads how to report from these (the test
        # preset native-sanitize sets them), so that a report changes its
        # exit status as well as its standard error.
        self.env.update({name: value for name, value in os.environ.items() if name in SANITIZER_OPTIONS})
        self.cleanups = []  # run last first once the case is over

    def installed(self, name):
        return os.path.join(self.folder, name)

    def install_directory(self):
        return self.folder + "/"

    def plant_install(self):
        """The footprint of an earlier install, laid down directly."""
        shutil.copyfile(self.app, self.installed(APP_NAME))
        shutil.copyfile(self.icon, self.installed(ICON_NAME))
        write(self.shortcut, b"an earlier shortcut")
        plant_record(self, "REG_SZ", self.install_directory().encode() + b"\0")


def plant_record(world, type_name, data):
    os.makedirs(world.key, exist_ok=True)
    for name in os.listdir(world.key):
        os.unlink(os.path.join(world.key, name))
    write(os.path.join(world.key, "InstallPath." + type_name), data)


def own_mount_namespace(libc, purpose):
    """Moves this process into a mount namespace of its own, where nothing
    mounted reaches the machine's own mount table; skips the case, saying
    why, where the machine does not allow it."""
    clone_newns, clone_newuser = 0x00020000, 0x10000000
    ms_rec, ms_private = 0x4000, 0x40000

    def failed(what):
        return f"{what}: {os.strerror(ctypes.get_errno())}"

    if libc.unshare(clone_newns) != 0:
        refused = failed("unshare(CLONE_NEWNS)")
        # Without the right to mount, a user namespace of one's own gives it
        # where the system allows those; the same user stays mapped.
        uid, gid = os.getuid(), os.getgid()
        if libc.unshare(clone_newuser | clone_newns) != 0:
            pytest.skip(f"{purpose}: {refused}; {failed('unshare(CLONE_NEWUSER | CLONE_NEWNS)')}")
        write("/proc/self/setgroups", b"deny")
        write("/proc/self/uid_map", f"{uid} {uid} 1".encode())
        write("/proc/self/gid_map", f"{gid} {gid} 1".encode())
    if libc.mount(None, b"/", None, ms_rec | ms_private, None) != 0:
        pytest.skip(f"{purpose}: {failed('making / private')}")


def mount_library():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
    libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
    return libc


def private_tmpfs(world, folder, size):
    """Mounts a tmpfs of `size` bytes on `folder`, in a mount namespace of
    this process's own: no other process sees it, and it goes with the
    namespace at the latest. Skips the case, saying why, where the machine
    does not allow it."""
    libc = mount_library()
    ms_nosuid, ms_nodev, mnt_detach = 0x2, 0x4, 0x2
    purpose = "no small file system can be mounted here"
    own_mount_namespace(libc, purpose)
    if libc.mount(b"tmpfs", folder.encode(), b"tmpfs", ms_nosuid | ms_nodev, f"size={size},mode=0755".encode()) != 0:
        pytest.skip(f"{purpose}: mount -t tmpfs: {os.strerror(ctypes.get_errno())}")
    world.cleanups.append(lambda: libc.umount2(folder.encode(), mnt_detach))


def hold(world, path):
    """Keeps the file at `path` from being deleted, as a running program
    keeps its executable on Windows: the file is mounted on itself, in a
    mount namespace of this process's own (which the installer inherits),
    and unlink refuses a mount point with EBUSY, whoever asks, root included.
    Returns what lets it go. Skips the case where the machine does not
    allow it."""
    libc = mount_library()
    ms_bind, mnt_detach = 0x1000, 0x2
    purpose = "no file can be held by a mount here"
    own_mount_namespace(libc, purpose)
    if libc.mount(path.encode(), path.encode(), None, ms_bind, None) != 0:
        pytest.skip(f"{purpose}: mount --bind: {os.strerror(ctypes.get_errno())}")
    held = [True]

    def let_go():
        if held[0]:
            held[0] = False
            libc.umount2(path.encode(), mnt_detach)
    world.cleanups.append(let_go)
    return let_go
