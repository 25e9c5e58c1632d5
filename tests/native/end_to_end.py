#!/usr/bin/env python3
"""End-to-end runs of the native installer, played as a user in a terminal.

Each run starts the installer under a fresh pseudo-terminal that is its
controlling terminal: keys and typed lines go in through the terminal's
master side, standard output is a pipe so that it is compared byte for byte,
and HOME, XDG_CONFIG_HOME and XDG_DESKTOP_DIR point into a temporary folder,
so the real home, desktop and configuration are never touched. Every wait is
on a condition (output reaching a text, the terminal's mode) with a bounded
timeout; a failure prints what reached standard output, standard error and
the terminal.

    end_to_end.py --installer PATH --app PATH --icon PATH [--case NAME ...]
    end_to_end.py --list
"""

import argparse
import fcntl
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import traceback
from dataclasses import dataclass, field
from typing import Callable, List, Optional

TIMEOUT = 30.0  # seconds for any one condition

FIRST_PROMPT = b"Do you wish to install or uninstall ZORP2.2(Y->ins;N->uns)?\n"
INSTALL_BANNER = b"You are installing ZORP2.2 by MELK\n"
UNINSTALL_BANNER = b"You are uninstalling ZORP2.2 by MELK\n"
FOLDER_PROMPT = b"Please input you installization path:(press y to start,press n to exit)\n"
DIALOG_TITLE = b"Chose your installize direction:"
INSTALL_HEADING = b"You chosed to install ZORP2.2 at:"
UNINSTALL_HEADING = b"You installed ZORP2.2 at:"
CHECK_AGAIN = b'\nPlease check again.You can type in "exit" to stop the installization.\n'
INSTALL_CLOSING = b"the installization has finished,press any key to exit the installer.\n"
UNINSTALL_CLOSING = b"ZORP2.2 has been removed from your computer!\n"

APP_NAME = "ZORP2.2.exe"
ICON_NAME = "HI.ico"
SHORTCUT_NAME = "ZORP(v2.2).lnk"
KEY_PATH = ("zorp-installer", "registry", "HKEY_CURRENT_USER", "SOFTWARE", "ZORP(v2.2)")


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


# --- The user's world ------------------------------------------------------------


class World:
    """A temporary user: home, configuration, desktop and an install folder
    that already holds a file of its own."""

    def __init__(self, root, app, icon, folder_name="games"):
        self.root = root
        self.app = app
        self.icon = icon
        self.home = os.path.join(root, "home")
        self.config = os.path.join(root, "config")
        self.desktop = os.path.join(self.home, "Desktop")
        self.folder = os.path.join(root, folder_name)
        for path in (self.home, self.config, self.desktop, self.folder):
            os.makedirs(path)
        self.other_file = os.path.join(self.folder, "saves.dat")
        write(self.other_file, b"the user's own file")
        self.key = os.path.join(self.config, *KEY_PATH)
        self.record = os.path.join(self.key, "InstallPath.REG_SZ")
        self.shortcut = os.path.join(self.desktop, SHORTCUT_NAME)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CONFIG_HOME": self.config,
            "XDG_DESKTOP_DIR": self.desktop,
        }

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


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def plant_record(world, type_name, data):
    os.makedirs(world.key, exist_ok=True)
    for name in os.listdir(world.key):
        os.unlink(os.path.join(world.key, name))
    write(os.path.join(world.key, "InstallPath." + type_name), data)


def snapshot(root):
    """Everything under root: each path's type, mode and content or target."""
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                found[path] = ("link", os.readlink(path))
            elif stat.S_ISDIR(info.st_mode):
                found[path] = ("folder", stat.S_IMODE(info.st_mode))
            else:
                found[path] = ("file", stat.S_IMODE(info.st_mode), read(path))
    return found


def lnkinfo_fields(path):
    result = subprocess.run(["lnkinfo", path], capture_output=True, timeout=TIMEOUT)
    expect(result.returncode == 0, f"lnkinfo failed on {path}: {result.stderr!r}")
    fields = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        name, colon, value = line.partition(":")
        if colon:
            fields[name.strip()] = value.strip()
    return fields


# --- Checks of the footprint -----------------------------------------------------


def check_installed(world):
    expect(read(world.installed(APP_NAME)) == read(world.app), "the application differs from the payload input")
    expect(read(world.installed(ICON_NAME)) == read(world.icon), "the icon differs from the payload input")
    expect(sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]),
           f"unexpected files in the folder: {sorted(os.listdir(world.folder))}")
    expect(sorted(os.listdir(world.key)) == ["InstallPath.REG_SZ"], f"unexpected values: {os.listdir(world.key)}")
    expect(read(world.record) == world.install_directory().encode() + b"\0",
           f"record holds {read(world.record)!r}")
    expect(os.listdir(world.desktop) == [SHORTCUT_NAME], f"unexpected desktop: {os.listdir(world.desktop)}")
    expect(stat.S_ISREG(os.lstat(world.shortcut).st_mode), "the shortcut is not a plain file")
    fields = lnkinfo_fields(world.shortcut)
    directory = world.install_directory()
    wanted = {
        "Local path": directory + APP_NAME,
        "Working directory": directory,
        "Icon location": directory + ICON_NAME,
        "Icon index": "0",
        "Description": "Start ZORP(v2.2)",
        "File size": f"{os.path.getsize(world.app)} bytes",
    }
    for name, value in wanted.items():
        expect(fields.get(name) == value, f"shortcut {name}: {fields.get(name)!r}, wanted {value!r}")


def check_uninstalled(world):
    expect(os.path.isdir(world.folder), "the folder itself was removed")
    expect(os.listdir(world.folder) == ["saves.dat"], f"left in the folder: {os.listdir(world.folder)}")
    expect(read(world.other_file) == b"the user's own file", "the user's own file changed")
    expect(not os.path.lexists(world.shortcut), "the shortcut is still there")
    expect(not os.path.lexists(world.key), "the record key is still there")


# --- One run ---------------------------------------------------------------------


@dataclass
class Step:
    kind: str  # out, tty, key, signal, mode, hangup
    value: object


def out(text):
    """Wait until standard output shows text (after what earlier steps saw)."""
    return Step("out", text)


def tty(text):
    """Wait until the terminal shows text."""
    return Step("tty", text)


def key(data):
    """Type on the terminal."""
    return Step("key", data)


def send(signal_number):
    """Send the installer a signal directly, as kill does."""
    return Step("signal", signal_number)


def hang_up():
    """Close the terminal's master side, as when a terminal window is closed."""
    return Step("hangup", None)


def mode(which):
    """Wait until the terminal is in "key" mode or "line" mode."""
    return Step("mode", which)


@dataclass
class RunSpec:
    steps: List[Step]
    stdout: bytes
    status: int = 0
    stdin: Optional[bytes] = None  # None: the terminal; bytes: a pipe holding them
    unread: int = 0  # bytes left in the terminal's input queue at the end
    quiet_terminal: bool = False  # nothing at all may appear on the terminal
    after: Optional[Callable[["World"], None]] = None  # checks the footprint the run left
    ignore_hangup_signal: bool = False  # started as under nohup; the terminal is not checked afterwards


class Run:
    """The installer under a fresh pseudo-terminal, its standard output and
    standard error in pipes."""

    def __init__(self, installer, world, spec):
        self.spec = spec
        self.output = {"out": b"", "err": b"", "tty": b""}
        self.seen = {"out": 0, "tty": 0}
        self.master, self.slave = os.openpty()
        self.mode_before = termios.tcgetattr(self.slave)
        out_read, out_write = os.pipe()
        err_read, err_write = os.pipe()
        stdin = self.slave
        if spec.stdin is not None:
            stdin, feed = os.pipe()
            os.write(feed, spec.stdin)
            os.close(feed)
        slave_name = os.ttyname(self.slave)

        def become_terminal_session():
            if spec.ignore_hangup_signal:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
            os.setsid()
            terminal = os.open(slave_name, os.O_RDWR | os.O_NOCTTY)
            fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
            os.close(terminal)

        self.process = subprocess.Popen(
            [installer], stdin=stdin, stdout=out_write, stderr=err_write, env=world.env,
            cwd=world.home, preexec_fn=become_terminal_session)
        for fd in (out_write, err_write) + ((stdin,) if spec.stdin is not None else ()):
            os.close(fd)
        self.sources = {out_read: "out", err_read: "err", self.master: "tty"}

    def pump(self, timeout):
        ready, _, _ = select.select(list(self.sources), [], [], timeout)
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:
                data = b""
            if data:
                self.output[self.sources[fd]] += data
            else:
                del self.sources[fd]
                os.close(fd)

    def wait(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what}")
            if self.process.poll() is not None and "out" not in self.sources.values():
                self.pump(0)
                if not condition():
                    raise Failure(f"the installer ended (status {self.process.returncode}) before {what}")
            self.pump(0.02)

    def wait_text(self, source, text):
        def found():
            at = self.output[source].find(text, self.seen[source])
            if at >= 0:
                self.seen[source] = at + len(text)
            return at >= 0
        self.wait(found, f"{text!r} on {source}")

    def terminal_mode(self):
        return termios.tcgetattr(self.slave)

    def check_key_mode(self):
        """Only echo and line editing are off; the rest is as it was."""
        now, before = self.terminal_mode(), self.mode_before
        expect(now[3] == before[3] & ~(termios.ICANON | termios.ECHO),
               f"local modes {now[3]:#o} during the run, {before[3]:#o} before")
        expect(now[0:3] == before[0:3], "input, output or control modes changed during the run")

    def play(self):
        self.wait(lambda: self.output["out"], "the first output")
        self.check_key_mode()
        for step in self.spec.steps:
            if step.kind in ("out", "tty"):
                self.wait_text(step.kind, step.value)
            elif step.kind == "key":
                os.write(self.master, step.value)
            elif step.kind == "signal":
                self.process.send_signal(step.value)
            elif step.kind == "hangup":
                del self.sources[self.master]
                os.close(self.master)
            elif step.kind == "mode":
                wanted = termios.ICANON | termios.ECHO if step.value == "line" else 0
                self.wait(lambda: self.terminal_mode()[3] & (termios.ICANON | termios.ECHO) == wanted,
                          f"{step.value} mode")
        self.wait(lambda: self.process.poll() is not None and "out" not in self.sources.values()
                  and "err" not in self.sources.values(), "the end of the run")
        self.pump(0)

    def check(self):
        spec = self.spec
        expect(self.process.returncode == spec.status,
               f"exit status {self.process.returncode}, wanted {spec.status}")
        expect(self.output["out"] == spec.stdout, "standard output differs:\n"
               f"  got    {self.output['out']!r}\n  wanted {spec.stdout!r}")
        expect(self.output["err"] == b"", "something was written to standard error")
        if spec.ignore_hangup_signal:
            return
        expect(self.terminal_mode() == self.mode_before, "the terminal's mode was not restored")
        unread = struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]
        expect(unread == spec.unread, f"{unread} bytes left unread on the terminal, wanted {spec.unread}")
        if spec.quiet_terminal:
            expect(self.output["tty"] == b"", "keys were echoed or text shown on the terminal")

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=TIMEOUT)
        for fd in list(self.sources) + [self.slave]:
            os.close(fd)

    def transcript(self):
        return "\n".join(f"  {name}: {data!r}" for name, data in self.output.items())


def play(installer, world, spec):
    run = Run(installer, world, spec)
    try:
        run.play()
        run.check()
    except Failure as failure:
        raise Failure(f"{failure}\n{run.transcript()}") from None
    finally:
        run.close()


# --- The dialogue, step by step --------------------------------------------------


def choose_folder(typed):
    """Y at the folder prompt, then the folder typed into the dialog."""
    return [out(FOLDER_PROMPT), key(b"y"), tty(DIALOG_TITLE), key(typed + b"\r"), mode("key")]


def confirm(heading, shown, typed=b"ok\r"):
    """The confirmation: the word typed once the installer reads it."""
    return [out(heading + shown + CHECK_AGAIN), mode("line"), key(typed)]


def install_output(world):
    directory = world.install_directory().encode()
    return (FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + world.folder.encode() + CHECK_AGAIN
            + b"Start to install!\n"
            + b"now installing " + directory + APP_NAME.encode() + b"\n"
            + b"now installing " + directory + ICON_NAME.encode() + b"\n"
            + b"creating shortcut on desktop\n"
            + b"Registry value setting succeeded!\n" + INSTALL_CLOSING)


def install_run(world, typed=None):
    """A whole install; the folder typed as given (a messy relative path by
    default, which the dialog tidies)."""
    typed = typed if typed is not None else b"../" + os.path.basename(world.folder).encode() + b"/./"
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(typed) + confirm(INSTALL_HEADING, world.folder.encode())
    steps += [out(INSTALL_CLOSING), key(b"k")]
    return RunSpec(steps, install_output(world), unread=1, after=check_installed)


def uninstall_output(world, record_line=b"registry file deleted!\n"):
    return (FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + world.install_directory().encode() + CHECK_AGAIN
            + b"Start to uninstall!\n" + record_line + UNINSTALL_CLOSING)


def uninstall_run(world, record_line=b"registry file deleted!\n"):
    """A whole uninstall of the recorded folder."""
    steps = [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, world.install_directory().encode())
    steps += [out(UNINSTALL_CLOSING), key(b"k")]
    return RunSpec(steps, uninstall_output(world, record_line), unread=1)


# --- Cases -----------------------------------------------------------------------


@dataclass
class Case:
    name: str
    runs: Callable[[World], List[RunSpec]]
    setup: Callable[[World], None] = lambda world: None
    check: Callable[[World, dict], None] = lambda world, before: None
    folder_name: str = "games"
    terminal: bool = True


def untouched(world, before):
    expect(snapshot(world.root) == before, "files, shortcut or record changed")


def install_then_uninstall(world):
    return [install_run(world), uninstall_run(world)]


def check_install_then_uninstall(world, before):
    check_uninstalled(world)


def uninstall_asking_for_folder(world):
    # Cancelled with an empty line, then a folder that is not there, then chosen.
    steps = [out(FIRST_PROMPT), key(b"n"), out(UNINSTALL_BANNER + b"Can't open registry!\n" + FOLDER_PROMPT),
             key(b"y"), tty(DIALOG_TITLE), key(b"\r"), mode("key"),
             key(b"y"), tty(DIALOG_TITLE), key(world.folder.encode() + b"/missing\r"), tty(b"Not an existing folder"),
             mode("key")]
    steps += choose_folder(world.folder.encode())[1:]
    steps += confirm(UNINSTALL_HEADING, world.folder.encode()) + [out(UNINSTALL_CLOSING), key(b"k")]
    stdout = (FIRST_PROMPT + UNINSTALL_BANNER + b"Can't open registry!\n" + FOLDER_PROMPT + UNINSTALL_HEADING
              + world.folder.encode() + CHECK_AGAIN + b"Start to uninstall!\n" + b"can't delete registry file!\n"
              + UNINSTALL_CLOSING)
    return [RunSpec(steps, stdout, unread=1)]


def plant_files(world):
    shutil.copyfile(world.app, world.installed(APP_NAME))
    shutil.copyfile(world.icon, world.installed(ICON_NAME))


def check_files_removed(world, before):
    expect(os.listdir(world.folder) == ["saves.dat"], f"left in the folder: {os.listdir(world.folder)}")


def install_up_to_confirmation(world, typed, stdin=None):
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode())
    if stdin is None:
        steps += confirm(INSTALL_HEADING, world.folder.encode(), typed)
    else:
        steps += [out(INSTALL_HEADING + world.folder.encode() + CHECK_AGAIN)]
    stdout = FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + world.folder.encode() + CHECK_AGAIN
    return [RunSpec(steps, stdout, stdin=stdin)]


def uninstall_exit_at_confirmation(world):
    steps = [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, world.install_directory().encode(), b"exit\r")
    stdout = FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + world.install_directory().encode() + CHECK_AGAIN
    return [RunSpec(steps, stdout)]


def word_from_a_pipe(world):
    # Keys still come from the terminal; the word from standard input.
    spec = install_run(world, world.folder.encode())
    spec.steps = [s for s in spec.steps if not (s.kind == "mode" and s.value == "line") and s.value != b"ok\r"]
    spec.stdin = b"  \n\nok and more\n"
    return [spec]


def n_at_folder_prompt(world):
    steps = [out(FIRST_PROMPT), key(b"y"), out(INSTALL_BANNER + FOLDER_PROMPT), key(b"n")]
    return [RunSpec(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, quiet_terminal=True)]


def other_keys_at_first_prompt(world):
    # Letters, digits, Enter and an arrow key do nothing and are not echoed.
    steps = [out(FIRST_PROMPT), key(b"x5\r\x1b[A#"), key(b"n"),
             out(UNINSTALL_BANNER + b"Can't open registry!\n" + FOLDER_PROMPT), key(b"N")]
    stdout = FIRST_PROMPT + UNINSTALL_BANNER + b"Can't open registry!\n" + FOLDER_PROMPT
    return [RunSpec(steps, stdout, quiet_terminal=True)]


def plant_links(world):
    write(os.path.join(world.root, "outside"), b"outside the footprint", mode=0o444)
    os.symlink(os.path.join(world.root, "outside"), world.installed(APP_NAME))
    os.symlink(os.path.join(world.root, "outside"), world.shortcut)


def plant_install_with_links(world):
    world.plant_install()
    write(os.path.join(world.root, "outside"), b"outside the footprint", mode=0o444)
    for path in (world.installed(APP_NAME), world.installed(ICON_NAME), world.shortcut):
        os.unlink(path)
        os.symlink(os.path.join(world.root, "outside"), path)


def check_outside_untouched(world, before):
    outside = os.path.join(world.root, "outside")
    expect(read(outside) == b"outside the footprint", "the file outside was written through a link")
    expect(stat.S_IMODE(os.stat(outside).st_mode) == 0o444, "the mode of the file outside changed")


def plant_read_only_install(world):
    world.plant_install()
    os.chmod(world.installed(APP_NAME), 0o444)
    os.chmod(world.shortcut, 0o444)


def check_read_only_shortcut_kept(world, before):
    expect(os.listdir(world.folder) == ["saves.dat"], f"left in the folder: {os.listdir(world.folder)}")
    expect(os.path.exists(world.shortcut), "the read-only shortcut was removed")
    expect(read(world.shortcut) == b"an earlier shortcut", "the read-only shortcut changed")
    expect(not os.path.lexists(world.key), "the record key is still there")


def install_over_read_only_application(world):
    spec = install_run(world)
    failed = b"Can't write " + world.installed(APP_NAME).encode() + b"!\n"
    icon_line = b"now installing " + world.installed(ICON_NAME).encode()
    spec.stdout = spec.stdout.replace(icon_line, failed + icon_line)
    spec.after = None
    return [spec]


def check_read_only_application_kept(world, before):
    expect(read(world.installed(APP_NAME)) == b"an older application", "the read-only application was replaced")
    expect(read(world.installed(ICON_NAME)) == read(world.icon), "the icon differs from the payload input")
    expect(sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]),
           f"unexpected files in the folder: {sorted(os.listdir(world.folder))}")


def terminal_hung_up(world):
    # Key input is gone for good: the run ends as N at the folder prompt would.
    steps = [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT), hang_up()]
    return [RunSpec(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, ignore_hangup_signal=True)]


def plant_install_with_subkey(world):
    world.plant_install()
    os.mkdir(os.path.join(world.key, "Extra"))


def check_key_kept(world, before):
    expect(os.path.isdir(os.path.join(world.key, "Extra")), "the subkey went")
    expect(os.path.exists(world.record), "the record value of a key with a subkey went")


def record_case(name, type_name, data, shown):
    """Uninstall with a planted record value: `shown` is what the confirmation
    shows, or None when the record is no record and the folder is asked for."""
    def runs(world):
        steps = [out(FIRST_PROMPT), key(b"n")]
        stdout = FIRST_PROMPT + UNINSTALL_BANNER
        if shown is None:
            steps += [out(UNINSTALL_BANNER + b"Can't read registry!\n" + FOLDER_PROMPT), key(b"n")]
            stdout += b"Can't read registry!\n" + FOLDER_PROMPT
        else:
            steps += confirm(UNINSTALL_HEADING, shown(world), b"exit\r")
            stdout += UNINSTALL_HEADING + shown(world) + CHECK_AGAIN
        return [RunSpec(steps, stdout)]
    return Case(name, runs, setup=lambda world: plant_record(world, type_name, data(world)), check=untouched)


LONGEST_RECORD = b"/" + b"a" * 253 + b"/"  # 255 characters: the read limit with its terminator
RECORD_CASES = [
    record_case("record of 255 characters", "REG_SZ", lambda w: LONGEST_RECORD + b"\0", lambda w: LONGEST_RECORD),
    record_case("record of 256 characters", "REG_SZ", lambda w: b"/a" + LONGEST_RECORD[1:] + b"\0", None),
    record_case("record without its terminating zero", "REG_SZ", lambda w: w.install_directory().encode(),
                lambda w: w.install_directory().encode()),
    record_case("expandable record", "REG_EXPAND_SZ", lambda w: b"%HOME%/../" + os.path.basename(w.folder).encode()
                + b"/\0", lambda w: w.home.encode() + b"/../" + os.path.basename(w.folder).encode() + b"/"),
    record_case("record of type DWORD", "REG_DWORD", lambda w: b"\x01\0\0\0", None),
    record_case("empty record", "REG_SZ", lambda w: b"\0", None),
    record_case("relative record", "REG_SZ", lambda w: b"games/\0", None),
    record_case("record without the separator", "REG_SZ", lambda w: w.folder.encode() + b"\0", None),
]

# Where a signal can reach the installer: the steps that lead there, and what
# standard output shows by then.
PROMPTS = [
    ("first prompt", lambda w: [out(FIRST_PROMPT)], lambda w: FIRST_PROMPT),
    ("folder prompt", lambda w: [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT)],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT),
    ("folder dialog", lambda w: [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT), key(b"y"), tty(DIALOG_TITLE),
                                 mode("line")],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT),
    ("confirmation", lambda w: [out(FIRST_PROMPT), key(b"y")] + choose_folder(w.folder.encode())
     + [out(INSTALL_HEADING + w.folder.encode() + CHECK_AGAIN), mode("line")],
     lambda w: FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + w.folder.encode() + CHECK_AGAIN),
    ("final wait", lambda w: install_run(w).steps[:-1], install_output),
]
SIGNALS = [
    ("Ctrl-C", signal.SIGINT, key(b"\x03")),
    ("SIGTERM", signal.SIGTERM, send(signal.SIGTERM)),
]


def signal_case(prompt, signal_name, signal_number, delivery):
    where, steps, stdout = prompt

    def runs(world):
        return [RunSpec(steps(world) + [delivery], stdout(world), status=-signal_number)]
    return Case(f"{signal_name} at the {where}", runs)


CASES = [
    Case("install then uninstall", install_then_uninstall, check=check_install_then_uninstall),
    Case("install into a folder named beyond ASCII", lambda w: [install_run(w)], folder_name="Spiele Größe"),
    Case("uninstall with no record asks for the folder", uninstall_asking_for_folder, setup=plant_files,
         check=check_files_removed),
    Case("exit at the install confirmation", lambda w: install_up_to_confirmation(w, b"exit\r"), check=untouched),
    Case("exit at the uninstall confirmation", uninstall_exit_at_confirmation,
         setup=World.plant_install, check=untouched),
    Case("end of input at the confirmation", lambda w: install_up_to_confirmation(w, b"\x04"), check=untouched),
    Case("end of piped input at the confirmation", lambda w: install_up_to_confirmation(w, None, stdin=b" \n"),
         check=untouched),
    Case("word from a pipe", word_from_a_pipe),
    Case("N at the folder prompt", n_at_folder_prompt, check=untouched),
    Case("other keys ignored at the first prompt", other_keys_at_first_prompt, check=untouched),
    Case("terminal hung up", terminal_hung_up, check=untouched),
    Case("install over a record of another type", lambda w: [install_run(w)],
         setup=lambda w: plant_record(w, "REG_DWORD", b"\x01\0\0\0")),
    Case("links planted at installed names", lambda w: [install_run(w)], setup=plant_links,
         check=check_outside_untouched),
    Case("uninstall removes a link itself", lambda w: [uninstall_run(w)],
         setup=plant_install_with_links,
         check=lambda w, before: (check_uninstalled(w), check_outside_untouched(w, before))),
    Case("install over a read-only application", install_over_read_only_application,
         setup=lambda w: write(w.installed(APP_NAME), b"an older application", mode=0o444),
         check=check_read_only_application_kept),
    Case("uninstall of read-only files", lambda w: [uninstall_run(w)], setup=plant_read_only_install,
         check=check_read_only_shortcut_kept),
    Case("uninstall of a key with a subkey", lambda w: [uninstall_run(w, b"can't delete registry file!\n")],
         setup=plant_install_with_subkey, check=check_key_kept),
] + RECORD_CASES + [signal_case(p, *s) for p in PROMPTS for s in SIGNALS]


def slug(name):
    return re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")


# --- Without a terminal ------------------------------------------------------------


def run_without_terminal(installer, world):
    """No controlling terminal at all: one line on standard error, status 1."""
    result = subprocess.run([installer], stdin=subprocess.DEVNULL, capture_output=True, env=world.env,
                            start_new_session=True, timeout=TIMEOUT)
    report = f"\n  out: {result.stdout!r}\n  err: {result.stderr!r}"
    expect(result.returncode == 1, f"exit status {result.returncode}, wanted 1{report}")
    expect(result.stdout == b"", f"standard output is not empty{report}")
    expect(re.fullmatch(rb"[^\n]+\n", result.stderr) is not None, f"not one line on standard error{report}")


CASES.append(Case("no terminal", lambda w: [], check=untouched, terminal=False))


# --- Runner ------------------------------------------------------------------------


def run_case(case, args):
    root = tempfile.mkdtemp(prefix="zorp-native-")
    try:
        world = World(os.path.realpath(root), args.app, args.icon, case.folder_name)
        case.setup(world)
        before = snapshot(world.root)
        if not case.terminal:
            run_without_terminal(args.installer, world)
        for number, spec in enumerate(case.runs(world), 1):
            try:
                play(args.installer, world, spec)
                if spec.after:
                    spec.after(world)
            except Failure as failure:
                raise Failure(f"run {number}: {failure}") from None
        case.check(world, before)
    finally:
        for folder, dirs, _ in os.walk(root):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
        shutil.rmtree(root)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--installer")
    parser.add_argument("--app", help="the application payload input file")
    parser.add_argument("--icon", help="the icon payload input file")
    parser.add_argument("--case", action="append", help="run only this case (by its slug); repeatable")
    parser.add_argument("--list", action="store_true", help="print the cases' slugs")
    args = parser.parse_args()
    if args.list:
        print("\n".join(slug(case.name) for case in CASES))
        return 0
    if not (args.installer and args.app and args.icon):
        parser.error("--installer, --app and --icon are needed")
    for tool in ("lnkinfo",):
        if shutil.which(tool) is None:
            parser.error(f"{tool} is needed (Debian: liblnk-utils)")
    chosen = [case for case in CASES if not args.case or slug(case.name) in args.case]
    unknown = set(args.case or ()) - {slug(case.name) for case in CASES}
    if unknown:
        parser.error(f"no such case: {', '.join(sorted(unknown))}")
    passed = failed = 0
    for case in chosen:
        try:
            run_case(case, args)
        except Exception as failure:  # a broken case must not hide the others
            failed += 1
            detail = str(failure) if isinstance(failure, Failure) else traceback.format_exc()
            print(f"FAIL {case.name}: {detail}", flush=True)
        else:
            passed += 1
            print(f"ok   {case.name}", flush=True)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
