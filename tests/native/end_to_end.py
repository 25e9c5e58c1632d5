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

The cases that stop the installer (Ctrl-Z) run it as a job of a small
job-control shell (job_shell below), as a terminal user's shell would. The
full-disk case mounts a small tmpfs in a mount namespace of the harness's
own. A case that cannot run on this machine says why and ends with the
status SKIPPED (77), which CTest counts as skipped.

    end_to_end.py --installer PATH --app PATH --icon PATH [--case NAME ...]
    end_to_end.py --list
"""

import argparse
import ctypes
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
SKIPPED = 77  # the exit status of a run whose cases were all skipped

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


class Skip(Exception):
    """The case cannot run on this machine; the message says why."""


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


def temporaries(root):
    """What the installer's writes may leave when they go wrong: payload
    temporaries ("~" in place of a name's first character) and the
    temporaries of the shortcut and the record (".zorp-")."""
    return sorted(os.path.join(folder, name) for folder, dirs, files in os.walk(root) for name in dirs + files
                  if name.startswith(("~", ".zorp-")))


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


def check_folder(world, app=None, icon=None):
    """The install folder holds the two files, plain files with these
    contents (the payload inputs by default), and the user's own file."""
    for name, wanted in ((APP_NAME, app or read(world.app)), (ICON_NAME, icon or read(world.icon))):
        path = world.installed(name)
        expect(os.path.lexists(path) and stat.S_ISREG(os.lstat(path).st_mode), f"{name} is not a plain file")
        got = read(path)
        expect(got == wanted, f"{name} holds {len(got)} bytes {got[:24]!r}..., wanted {len(wanted)} bytes {wanted[:24]!r}...")
    expect(sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]),
           f"unexpected files in the folder: {sorted(os.listdir(world.folder))}")
    expect(read(world.other_file) == b"the user's own file", "the user's own file changed")


def check_installed(world):
    check_folder(world)
    check_record_and_shortcut(world)


def check_record_and_shortcut(world):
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
    kind: str  # out, tty, key, signal, mode, hangup, stopped, continue, shell, set mode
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
    """Wait until the terminal's mode is exactly the installer's "key" mode
    (the original without echo and line editing), its "line" mode (the
    original with both) or the "original" one it had before the run."""
    return Step("mode", which)


def stopped():
    """Wait until the installer's process is stopped."""
    return Step("stopped", None)


def continue_job():
    """Send the installer's process group SIGCONT, as fg and bg do."""
    return Step("continue", None)


def shell(action):
    """The job-control shell "take"s the terminal for itself, as a shell does
    when its job stops, or "give"s it to the installer's group, as fg does."""
    return Step("shell", action)


def set_terminal(which):
    """Set the terminal's mode (as expected_mode names it), as a shell that
    has the terminal sets its own."""
    return Step("set mode", which)


def ctrl_z_and_fg(back_to):
    """Ctrl-Z: stopped with the terminal as it was found; then fg, and the
    installer's `back_to` mode is set again."""
    return [key(b"\x1a"), stopped(), mode("original"), shell("take"), shell("give"), continue_job(), mode(back_to)]


@dataclass
class RunPlan:
    steps: List[Step]
    stdout: bytes
    status: int = 0
    stdin: Optional[bytes] = None  # None: the terminal; bytes: a pipe holding them
    unread: int = 0  # bytes left in the terminal's input queue at the end
    quiet_terminal: bool = False  # nothing at all may appear on the terminal
    after: Optional[Callable[["World"], None]] = None  # checks the footprint the run left
    ignore_hangup_signal: bool = False  # started as under nohup; the terminal is not checked afterwards
    job_control: bool = False  # run as a job of a job-control shell (see job_shell), so Ctrl-Z can stop it
    start_without: int = 0  # local mode flags (termios.ECHO...) cleared in the terminal before the run


def comparable_mode(attributes):
    """A terminal mode as tcgetattr gives it, its control characters as
    numbers (tcgetattr gives VMIN and VTIME as numbers or as bytes depending
    on the line editing flag)."""
    return attributes[:6] + [[c if isinstance(c, int) else c[0] for c in attributes[6]]]


def process_state(pid):
    """The state letter of /proc/<pid>/stat ("T" when stopped), or None."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return chr(f.read().rpartition(b")")[2].split()[0][0])
    except (OSError, IndexError):
        return None


class Run:
    """The installer under a fresh pseudo-terminal, its standard output and
    standard error in pipes."""

    def __init__(self, installer, world, plan):
        self.plan = plan
        self.output = {"out": b"", "err": b"", "tty": b""}
        self.seen = {"out": 0, "tty": 0}
        self.master, self.slave = os.openpty()
        if plan.start_without:
            attributes = termios.tcgetattr(self.slave)
            attributes[3] &= ~plan.start_without
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.mode_before = termios.tcgetattr(self.slave)
        out_read, out_write = os.pipe()
        err_read, err_write = os.pipe()
        stdin = self.slave
        if plan.stdin is not None:
            stdin, feed = os.pipe()
            os.write(feed, plan.stdin)
            os.close(feed)
        slave_name = os.ttyname(self.slave)

        def become_terminal_session():
            if plan.ignore_hangup_signal:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
            os.setsid()
            terminal = os.open(slave_name, os.O_RDWR | os.O_NOCTTY)
            fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
            os.close(terminal)

        command = [installer]
        if plan.job_control:
            command = [sys.executable, os.path.abspath(__file__), "--job-shell", installer]
        self.process = subprocess.Popen(
            command, stdin=stdin, stdout=out_write, stderr=err_write, env=world.env,
            cwd=world.home, preexec_fn=become_terminal_session)
        # Without a shell between, the installer is the process started; with
        # one, it leads the terminal's foreground group once the shell has
        # started it (see installer_pid).
        self.installer = None if plan.job_control else self.process.pid
        for fd in (out_write, err_write) + ((stdin,) if plan.stdin is not None else ()):
            os.close(fd)
        self.sources = {out_read: "out", err_read: "err", self.master: "tty"}

    def installer_pid(self):
        if self.installer is None:
            foreground = os.tcgetpgrp(self.master)
            expect(foreground != self.process.pid, "the shell did not give the terminal to the installer")
            self.installer = foreground
        return self.installer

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
        return comparable_mode(termios.tcgetattr(self.slave))

    def expected_mode(self, which):
        """The whole mode the terminal should have: only echo and line
        editing differ from the original, and in key mode a read waits for
        one byte."""
        wanted = comparable_mode(self.mode_before)
        if which == "key":
            wanted[3] &= ~(termios.ICANON | termios.ECHO)
            wanted[6][termios.VMIN] = 1
            wanted[6][termios.VTIME] = 0
        elif which == "line":
            wanted[3] |= termios.ICANON | termios.ECHO
        return wanted

    def check_mode(self, which):
        now, wanted = self.terminal_mode(), self.expected_mode(which)
        expect(now == wanted, f"the terminal is not in {which} mode: {now}, wanted {wanted}")

    def play(self):
        self.wait(lambda: self.output["out"], "the first output")
        self.check_mode("key")
        for step in self.plan.steps:
            if step.kind in ("out", "tty"):
                self.wait_text(step.kind, step.value)
            elif step.kind == "key":
                os.write(self.master, step.value)
            elif step.kind == "signal":
                os.kill(self.installer_pid(), step.value)
            elif step.kind == "hangup":
                del self.sources[self.master]
                os.close(self.master)
            elif step.kind == "mode":
                wanted = self.expected_mode(step.value)
                self.wait(lambda: self.terminal_mode() == wanted, f"{step.value} mode")
            elif step.kind == "set mode":
                termios.tcsetattr(self.slave, termios.TCSANOW, self.expected_mode(step.value))
            elif step.kind == "stopped":
                self.wait(lambda: process_state(self.installer_pid()) == "T", "the installer to stop")
            elif step.kind == "continue":
                os.killpg(self.installer_pid(), signal.SIGCONT)
            elif step.kind == "shell":
                pid = self.installer_pid()
                taking = step.value == "take"
                self.process.send_signal(signal.SIGUSR1 if taking else signal.SIGUSR2)
                owner = self.process.pid if taking else pid
                self.wait(lambda: os.tcgetpgrp(self.master) == owner, f"the shell to {step.value} the terminal")
        self.wait(lambda: self.process.poll() is not None and "out" not in self.sources.values()
                  and "err" not in self.sources.values(), "the end of the run")
        self.pump(0)

    def check(self):
        plan = self.plan
        expect(self.process.returncode == plan.status,
               f"exit status {self.process.returncode}, wanted {plan.status}")
        expect(self.output["out"] == plan.stdout, "standard output differs:\n"
               f"  got    {self.output['out']!r}\n  wanted {plan.stdout!r}")
        expect(self.output["err"] == b"", "something was written to standard error")
        if plan.ignore_hangup_signal:
            return
        expect(self.terminal_mode() == comparable_mode(self.mode_before), "the terminal's mode was not restored")
        unread = struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]
        expect(unread == plan.unread, f"{unread} bytes left unread on the terminal, wanted {plan.unread}")
        if plan.quiet_terminal:
            expect(self.output["tty"] == b"", "keys were echoed or text shown on the terminal")

    def close(self):
        if self.process.poll() is None:
            for group in {self.process.pid, self.installer} - {None}:
                try:
                    os.killpg(group, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            self.process.wait(timeout=TIMEOUT)
        for fd in list(self.sources) + [self.slave]:
            os.close(fd)

    def transcript(self):
        return "\n".join(f"  {name}: {data!r}" for name, data in self.output.items())


def play(installer, world, plan):
    run = Run(installer, world, plan)
    try:
        run.play()
        run.check()
        left = temporaries(world.root)
        expect(not left, f"temporary files left: {left}")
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


def key_at_the_end(closing):
    """The key that ends the run, pressed while the closing message is still
    being printed: the final wait sees it at once, without a pause."""
    return [out(closing[:len(closing) // 2]), key(b"k")]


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
    steps += key_at_the_end(INSTALL_CLOSING)
    return RunPlan(steps, install_output(world), unread=1, after=check_installed)


def uninstall_output(world, record_line=b"registry file deleted!\n"):
    return (FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + world.install_directory().encode() + CHECK_AGAIN
            + b"Start to uninstall!\n" + record_line + UNINSTALL_CLOSING)


def uninstall_run(world, record_line=b"registry file deleted!\n"):
    """A whole uninstall of the recorded folder."""
    steps = [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, world.install_directory().encode())
    steps += key_at_the_end(UNINSTALL_CLOSING)
    return RunPlan(steps, uninstall_output(world, record_line), unread=1)


# --- Cases -----------------------------------------------------------------------


@dataclass
class Case:
    name: str
    runs: Callable[[World], List[RunPlan]]
    setup: Callable[[World], None] = lambda world: None  # may raise Skip
    check: Callable[[World, dict], None] = lambda world, before: None
    folder_name: str = "games"
    terminal: bool = True
    fault: bool = False  # one of the faults and hostile inputs (CTest label "fault")
    skip: Optional[str] = None  # why the case cannot arise on this system at all


def changed(before, after):
    return sorted(path for path in set(before) | set(after) if before.get(path) != after.get(path))


def untouched(world, before):
    differences = changed(before, snapshot(world.root))
    expect(not differences, f"files, shortcut or record changed: {differences}")


def only_the_footprint_removed(world, before):
    """The chosen folder's two files, the shortcut and the record key went;
    nothing else anywhere in the world changed."""
    check_uninstalled(world)
    footprint = {world.installed(APP_NAME), world.installed(ICON_NAME), world.shortcut, world.key}

    def outside(found):
        return {path: what for path, what in found.items()
                if path not in footprint and not path.startswith(world.key + "/")}
    differences = changed(outside(before), outside(snapshot(world.root)))
    expect(not differences, f"changed outside the footprint: {differences}")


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
    steps += confirm(UNINSTALL_HEADING, world.folder.encode()) + key_at_the_end(UNINSTALL_CLOSING)
    stdout = (FIRST_PROMPT + UNINSTALL_BANNER + b"Can't open registry!\n" + FOLDER_PROMPT + UNINSTALL_HEADING
              + world.folder.encode() + CHECK_AGAIN + b"Start to uninstall!\n" + b"can't delete registry file!\n"
              + UNINSTALL_CLOSING)
    return [RunPlan(steps, stdout, unread=1)]


def plant_files(world):
    shutil.copyfile(world.app, world.installed(APP_NAME))
    shutil.copyfile(world.icon, world.installed(ICON_NAME))


def check_files_removed(world, before):
    expect(os.listdir(world.folder) == ["saves.dat"], f"left in the folder: {os.listdir(world.folder)}")


def echo_off(specs):
    """The runs started with echo off, so that the original mode differs
    from the line mode as well as from the key mode."""
    for plan in specs:
        plan.start_without |= termios.ECHO
    return specs


def install_up_to_confirmation(world, typed, stdin=None):
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(world.folder.encode())
    if stdin is None:
        steps += confirm(INSTALL_HEADING, world.folder.encode(), typed)
    else:
        steps += [out(INSTALL_HEADING + world.folder.encode() + CHECK_AGAIN)]
    stdout = FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + world.folder.encode() + CHECK_AGAIN
    return [RunPlan(steps, stdout, stdin=stdin)]


def uninstall_exit_at_confirmation(world):
    steps = [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, world.install_directory().encode(), b"exit\r")
    stdout = FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + world.install_directory().encode() + CHECK_AGAIN
    return [RunPlan(steps, stdout)]


def word_from_a_pipe(world):
    # Keys still come from the terminal; the word from standard input.
    plan = uninstall_run(world)
    plan.steps = [s for s in plan.steps if not (s.kind == "mode" and s.value == "line") and s.value != b"ok\r"]
    plan.stdin = b"  \n\nok and more\n"
    return [plan]


def n_at_folder_prompt(world):
    steps = [out(FIRST_PROMPT), key(b"y"), out(INSTALL_BANNER + FOLDER_PROMPT), key(b"n")]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, quiet_terminal=True)]


def other_keys_at_first_prompt(world):
    # Letters, digits, Enter and an arrow key do nothing and are not echoed.
    steps = [out(FIRST_PROMPT), key(b"x5\r\x1b[A#"), key(b"n"),
             out(UNINSTALL_BANNER + b"Can't open registry!\n" + FOLDER_PROMPT), key(b"N")]
    stdout = FIRST_PROMPT + UNINSTALL_BANNER + b"Can't open registry!\n" + FOLDER_PROMPT
    return [RunPlan(steps, stdout, quiet_terminal=True)]


def plant_links(world):
    """Whatever is found at the footprint's names is replaced, nothing
    written through it: links to a file outside at the application and the
    shortcut, and the record's value with another type."""
    write(os.path.join(world.root, "outside"), b"outside the footprint", mode=0o444)
    os.symlink(os.path.join(world.root, "outside"), world.installed(APP_NAME))
    os.symlink(os.path.join(world.root, "outside"), world.shortcut)
    plant_record(world, "REG_DWORD", b"\x01\0\0\0")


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
    plan = install_run(world)
    failed = b"Can't write " + world.installed(APP_NAME).encode() + b"!\n"
    icon_line = b"now installing " + world.installed(ICON_NAME).encode()
    plan.stdout = plan.stdout.replace(icon_line, failed + icon_line)
    plan.after = None
    return [plan]


def check_read_only_application_kept(world, before):
    expect(read(world.installed(APP_NAME)) == OLDER_APPLICATION, "the read-only application was replaced")
    expect(read(world.installed(ICON_NAME)) == read(world.icon), "the icon differs from the payload input")
    expect(sorted(os.listdir(world.folder)) == sorted([APP_NAME, ICON_NAME, "saves.dat"]),
           f"unexpected files in the folder: {sorted(os.listdir(world.folder))}")


def terminal_hung_up(world):
    # Key input is gone for good: the run ends as N at the folder prompt would.
    steps = [out(FIRST_PROMPT), key(b"y"), out(FOLDER_PROMPT), hang_up()]
    return [RunPlan(steps, FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT, ignore_hangup_signal=True)]


def plant_install_with_subkey(world):
    world.plant_install()
    os.mkdir(os.path.join(world.key, "Extra"))


def check_key_kept(world, before):
    expect(os.path.isdir(os.path.join(world.key, "Extra")), "the subkey went")
    expect(os.path.exists(world.record), "the record value of a key with a subkey went")


def record_case(name, type_name, data, shown, decoys=lambda world: []):
    """Uninstall over an earlier install whose record value is planted:
    `shown` is what the confirmation shows of a record that is read, or None
    for a record that is no record, when the folder is asked for and the
    install folder chosen. Files planted at the names an uninstall would
    delete if it used the value anyway (`decoys`, folders' texts as the
    uninstall would append the file names to them) must outlive the run,
    as must everything else outside the footprint."""
    def setup(world):
        world.plant_install()
        plant_record(world, type_name, data(world))
        for directory in decoys(world):
            plant_decoys(world, directory)

    def runs(world):
        folder = world.folder.encode()
        steps = [out(FIRST_PROMPT), key(b"n")]
        stdout = FIRST_PROMPT + UNINSTALL_BANNER
        if shown is None:
            steps += [out(UNINSTALL_BANNER + b"Can't read registry!\n")] + choose_folder(folder)
            steps += confirm(UNINSTALL_HEADING, folder)
            stdout += b"Can't read registry!\n" + FOLDER_PROMPT + UNINSTALL_HEADING + folder + CHECK_AGAIN
        else:
            steps += confirm(UNINSTALL_HEADING, shown(world))
            stdout += UNINSTALL_HEADING + shown(world) + CHECK_AGAIN
        steps += key_at_the_end(UNINSTALL_CLOSING)
        stdout += b"Start to uninstall!\n" + b"registry file deleted!\n" + UNINSTALL_CLOSING
        return [RunPlan(steps, stdout, unread=1)]
    return Case(name, runs, setup=setup, check=only_the_footprint_removed, fault=True)


def plant_decoys(world, directory):
    """Files at `directory` + each installed name; a relative `directory` is
    taken from the installer's working folder."""
    base = directory if directory.startswith("/") else os.path.join(world.home, directory)
    os.makedirs(os.path.dirname(base + APP_NAME), exist_ok=True)
    for name in (APP_NAME, ICON_NAME):
        write(base + name, b"not the installer's " + name.encode())


def folder_text_of_length(world, length):
    """An absolute folder's text, `length` characters with its trailing
    separator, inside the world."""
    prefix = world.root + "/long/"
    budget = length - len(prefix)  # each part costs its length and a separator
    parts = []
    while budget > 0:
        size = budget - 1 if budget - 1 <= 200 else min(200, budget - 3)
        expect(size > 0, f"no folder of {length} characters fits under {world.root}")
        parts.append("d" * size)
        budget -= size + 1
    text = prefix + "/".join(parts) + "/"
    expect(len(text) == length, f"folder text of {len(text)} characters, wanted {length}")
    return text


LONGEST_RECORD = b"/" + b"a" * 253 + b"/"  # 255 characters: the read limit with its terminator
RECORD_CASES = [
    # Read: the path is shown; "exit" leaves it alone (the folder is not there).
    Case("record of 255 characters", lambda w: [RunPlan(
        [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, LONGEST_RECORD, b"exit\r"),
        FIRST_PROMPT + UNINSTALL_BANNER + UNINSTALL_HEADING + LONGEST_RECORD + CHECK_AGAIN)],
        setup=lambda w: plant_record(w, "REG_SZ", LONGEST_RECORD + b"\0"), check=untouched, fault=True),
    record_case("record of 256 characters", "REG_SZ", lambda w: folder_text_of_length(w, 256).encode() + b"\0", None,
                decoys=lambda w: [folder_text_of_length(w, 256)]),
    record_case("record of 33,000 characters", "REG_SZ", lambda w: folder_text_of_length(w, 33000).encode() + b"\0",
                None),
    record_case("record without its terminating zero", "REG_SZ", lambda w: w.install_directory().encode(),
                lambda w: w.install_directory().encode()),
    record_case("expandable record", "REG_EXPAND_SZ", lambda w: b"%HOME%/../" + os.path.basename(w.folder).encode()
                + b"/\0", lambda w: w.home.encode() + b"/../" + os.path.basename(w.folder).encode() + b"/"),
    # A name that is not set stays as written, and leaves a relative path.
    record_case("expandable record that stays relative", "REG_EXPAND_SZ", lambda w: b"%ZORP_UNSET%/games/\0", None,
                decoys=lambda w: ["%ZORP_UNSET%/games/"]),
    # A reader that ignored the type would take these bytes for a folder.
    record_case("record of type DWORD", "REG_DWORD", lambda w: w.root.encode() + b"/dword/\0", None,
                decoys=lambda w: [w.root + "/dword/"]),
    record_case("empty record", "REG_SZ", lambda w: b"\0", None),
    record_case("relative record", "REG_SZ", lambda w: b"games/\0", None, decoys=lambda w: ["games/"]),
    record_case("record without the separator", "REG_SZ", lambda w: w.folder.encode() + b"\0", None,
                decoys=lambda w: [w.folder]),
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
    ("final wait", lambda w: [out(FIRST_PROMPT), key(b"n")] + confirm(UNINSTALL_HEADING, w.install_directory().encode())
     + [out(UNINSTALL_CLOSING)], uninstall_output),
]
SIGNALS = [
    ("Ctrl-C", signal.SIGINT, key(b"\x03")),
    ("SIGTERM", signal.SIGTERM, send(signal.SIGTERM)),
]


def signal_case(prompt, signal_name, signal_number, delivery):
    where, steps, stdout = prompt

    def runs(world):
        # Echo off at the start, so that the original mode differs from the
        # line mode as well as from the key mode.
        return [RunPlan(steps(world) + [delivery], stdout(world), status=-signal_number, start_without=termios.ECHO)]
    # The final wait is reached by uninstalling an earlier install.
    return Case(f"{signal_name} at the {where}", runs, setup=World.plant_install, fault=True)


# --- Ctrl-Z ------------------------------------------------------------------------


def ctrl_z_at_each_prompt(world):
    """Stopped and brought back at every prompt of an install, which then
    finishes as if nothing had happened. Stopped by SIGSTOP, which it cannot
    see coming, it sets its mode again when continued, whatever the shell
    did with the terminal meanwhile."""
    folder = world.folder.encode()
    steps = [out(FIRST_PROMPT), send(signal.SIGSTOP), stopped(), shell("take"), set_terminal("original"),
             shell("give"), continue_job(), mode("key")]
    steps += ctrl_z_and_fg("key") + [key(b"y"), out(FOLDER_PROMPT)] + ctrl_z_and_fg("key")
    steps += [key(b"y"), tty(DIALOG_TITLE), mode("line")] + ctrl_z_and_fg("line")
    steps += [key(folder + b"\r"), mode("key"), out(INSTALL_HEADING + folder + CHECK_AGAIN), mode("line")]
    steps += ctrl_z_and_fg("line") + [key(b"ok\r"), out(INSTALL_CLOSING)] + ctrl_z_and_fg("key") + [key(b"k")]
    return [RunPlan(steps, install_output(world), unread=1, after=check_installed, job_control=True,
                    start_without=termios.ECHO)]


def ctrl_z_then_bg_at_the_confirmation(world):
    """Continued in the background, the installer leaves the terminal alone
    and is stopped again as soon as it needs it: stopped while printing the
    confirmation, by its setting of the line mode (SIGTTOU); stopped while
    reading the word, by its read (SIGTTIN). Brought to the foreground each
    time, it reads the word in line mode."""
    folder = world.folder.encode()
    in_the_background = [stopped(), mode("original"), shell("take"), continue_job(), stopped(), mode("original"),
                         shell("give"), continue_job(), mode("line")]
    steps = [out(FIRST_PROMPT), key(b"y")] + choose_folder(folder)
    steps += [out(INSTALL_HEADING), key(b"\x1a")] + in_the_background
    steps += [out(folder + CHECK_AGAIN), key(b"\x1a")] + in_the_background + [key(b"exit\r")]
    stdout = FIRST_PROMPT + INSTALL_BANNER + FOLDER_PROMPT + INSTALL_HEADING + folder + CHECK_AGAIN
    return [RunPlan(steps, stdout, job_control=True, start_without=termios.ECHO)]


# --- Disk full ---------------------------------------------------------------------

OLDER_APPLICATION = b"an older application"
OLDER_ICON = b"an older icon"


def private_tmpfs(world, folder, size):
    """Mounts a tmpfs of `size` bytes on `folder`, in a mount namespace of
    this process's own: no other process sees it, and it goes with the
    namespace at the latest. Raises Skip, saying why, where the machine does
    not allow it."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong, ctypes.c_char_p]
    libc.umount2.argtypes = [ctypes.c_char_p, ctypes.c_int]
    clone_newns, clone_newuser = 0x00020000, 0x10000000
    ms_nosuid, ms_nodev, ms_rec, ms_private, mnt_detach = 0x2, 0x4, 0x4000, 0x40000, 0x2

    def failed(what):
        return f"{what}: {os.strerror(ctypes.get_errno())}"

    if libc.unshare(clone_newns) != 0:
        refused = failed("unshare(CLONE_NEWNS)")
        # Without the right to mount, a user namespace of one's own gives it
        # where the system allows those; the same user stays mapped.
        uid, gid = os.getuid(), os.getgid()
        if libc.unshare(clone_newuser | clone_newns) != 0:
            raise Skip(f"no small file system can be mounted here: {refused}; "
                       f"{failed('unshare(CLONE_NEWUSER | CLONE_NEWNS)')}")
        write("/proc/self/setgroups", b"deny")
        write("/proc/self/uid_map", f"{uid} {uid} 1".encode())
        write("/proc/self/gid_map", f"{gid} {gid} 1".encode())
    # Nothing mounted from here on may reach the machine's own mount table.
    if libc.mount(None, b"/", None, ms_rec | ms_private, None) != 0:
        raise Skip(f"no small file system can be mounted here: {failed('making / private')}")
    if libc.mount(b"tmpfs", folder.encode(), b"tmpfs", ms_nosuid | ms_nodev, f"size={size},mode=0755".encode()) != 0:
        raise Skip(f"no small file system can be mounted here: {failed('mount -t tmpfs')}")
    world.cleanups.append(lambda: libc.umount2(folder.encode(), mnt_detach))


def fill_the_disk(world):
    """The install folder on a file system that holds older versions of both
    files and the user's own file, a page each, and room for one more copy
    of the application and no more: the new application fits beside its
    older version before it replaces it, and the icon then finds only the
    older application's page free."""
    page = os.sysconf("SC_PAGE_SIZE")
    app_pages = -(-os.path.getsize(world.app) // page)
    if os.path.getsize(world.icon) <= page:
        raise Skip(f"the icon payload fits in one page ({page} bytes), so no file system can take the "
                   "application and then refuse the icon")
    own = read(world.other_file)
    os.unlink(world.other_file)
    private_tmpfs(world, world.folder, (3 + app_pages) * page)
    write(world.other_file, own)
    write(world.installed(APP_NAME), OLDER_APPLICATION)
    write(world.installed(ICON_NAME), OLDER_ICON)


def install_on_a_full_disk(world):
    plan = install_run(world)
    icon = world.installed(ICON_NAME).encode()
    plan.stdout = plan.stdout.replace(b"now installing " + icon + b"\n",
                                      b"now installing " + icon + b"\n" + b"Can't write " + icon + b"!\n")
    plan.after = None
    return [plan]


def check_icon_kept_on_a_full_disk(world, before):
    check_folder(world, icon=OLDER_ICON)
    check_record_and_shortcut(world)


CASES = [
    Case("install then uninstall", install_then_uninstall, check=check_install_then_uninstall),
    Case("install and uninstall in a folder named beyond ASCII", install_then_uninstall,
         check=check_install_then_uninstall, folder_name="Spiele Größe", fault=True),
    Case("uninstall with no record asks for the folder", uninstall_asking_for_folder, setup=plant_files,
         check=check_files_removed),
    Case("exit at the install confirmation", lambda w: echo_off(install_up_to_confirmation(w, b"exit\r")),
         check=untouched, fault=True),
    Case("exit at the uninstall confirmation", lambda w: echo_off(uninstall_exit_at_confirmation(w)),
         setup=World.plant_install, check=untouched, fault=True),
    Case("end of input at the confirmation", lambda w: echo_off(install_up_to_confirmation(w, b"\x04")),
         check=untouched, fault=True),
    Case("end of piped input at the confirmation", lambda w: install_up_to_confirmation(w, None, stdin=b" \n"),
         check=untouched, fault=True),
    Case("word from a pipe", word_from_a_pipe, setup=World.plant_install,
         check=lambda w, before: check_uninstalled(w)),
    Case("N at the folder prompt", lambda w: echo_off(n_at_folder_prompt(w)), check=untouched, fault=True),
    Case("other keys ignored at the first prompt", other_keys_at_first_prompt, check=untouched),
    Case("terminal hung up", terminal_hung_up, check=untouched, fault=True),
    Case("install over links and a record of another type", lambda w: [install_run(w)], setup=plant_links,
         check=check_outside_untouched, fault=True),
    Case("uninstall removes a link itself", lambda w: [uninstall_run(w)],
         setup=plant_install_with_links,
         check=lambda w, before: (check_uninstalled(w), check_outside_untouched(w, before)), fault=True),
    Case("install over a read-only application", install_over_read_only_application,
         setup=lambda w: write(w.installed(APP_NAME), OLDER_APPLICATION, mode=0o444),
         check=check_read_only_application_kept, fault=True),
    Case("uninstall of read-only files", lambda w: [uninstall_run(w)], setup=plant_read_only_install,
         check=check_read_only_shortcut_kept, fault=True),
    Case("uninstall of a key with a subkey", lambda w: [uninstall_run(w, b"can't delete registry file!\n")],
         setup=plant_install_with_subkey, check=check_key_kept),
    Case("install on a full disk", install_on_a_full_disk, setup=fill_the_disk,
         check=check_icon_kept_on_a_full_disk, fault=True),
    Case("target in use", lambda w: [], fault=True,
         skip="POSIX has no share modes: a file that another process holds open can still be replaced and "
              "deleted, so no install or uninstall here is ever refused on that account"),
    Case("paths too long for the system", lambda w: [], fault=True,
         skip="the folder dialog refuses a folder that does not fit 260 bytes with its terminator, so an installed "
              "path is at most 270 bytes, far within PATH_MAX (4096), and the names added to the folder "
              "(ZORP2.2.exe, HI.ico and temporaries no longer than them) far within NAME_MAX (255): no path the "
              "installer forms can go past what the system can create"),
    Case("Ctrl-Z at each prompt", ctrl_z_at_each_prompt, fault=True),
    Case("Ctrl-Z then bg at the confirmation", ctrl_z_then_bg_at_the_confirmation, check=untouched, fault=True),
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


CASES.append(Case("no terminal", lambda w: [], check=untouched, terminal=False, fault=True))


# --- Runner ------------------------------------------------------------------------


def run_case(case, args):
    if case.skip:
        raise Skip(case.skip)
    root = tempfile.mkdtemp(prefix="zorp-native-")
    world = None
    try:
        world = World(os.path.realpath(root), args.app, args.icon, case.folder_name)
        case.setup(world)
        before = snapshot(world.root)
        if not case.terminal:
            run_without_terminal(args.installer, world)
        for number, plan in enumerate(case.runs(world), 1):
            try:
                play(args.installer, world, plan)
                if plan.after:
                    plan.after(world)
            except Failure as failure:
                raise Failure(f"run {number}: {failure}") from None
        case.check(world, before)
    finally:
        for cleanup in reversed(world.cleanups if world else []):
            cleanup()
        for folder, dirs, _ in os.walk(root):
            for name in dirs:
                os.chmod(os.path.join(folder, name), 0o755)
        shutil.rmtree(root)


# --- A job-control shell in miniature ----------------------------------------------


def job_shell(program):
    """Runs `program` as a shell with job control runs a command: in a process
    group of its own, given the terminal's foreground, its parent still in
    the session, so that Ctrl-Z stops it (the stop signals do not stop a
    group that no parent in the session looks after). SIGUSR1 takes the
    terminal back, as the shell does when its job stops; SIGUSR2 gives it to
    the job again, as fg does. Ends as the program ends."""
    terminal = os.open("/dev/tty", os.O_RDWR)
    job = None
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # a shell may set the foreground from the background
    signal.signal(signal.SIGUSR1, lambda *_: os.tcsetpgrp(terminal, os.getpgrp()))
    signal.signal(signal.SIGUSR2, lambda *_: os.tcsetpgrp(terminal, job))
    job = os.fork()
    if job == 0:
        try:
            os.setpgid(0, 0)
            os.tcsetpgrp(terminal, os.getpid())
            os.close(terminal)
            for number in (signal.SIGTTOU, signal.SIGUSR1, signal.SIGUSR2, signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(number, signal.SIG_DFL)
            os.execv(program, [program])
        finally:
            os._exit(127)
    try:
        os.setpgid(job, job)
    except OSError:  # the job got there first and has started the program
        pass
    os.tcsetpgrp(terminal, job)
    _, status = os.waitpid(job, 0)
    code = os.waitstatus_to_exitcode(status)
    if code < 0:
        signal.signal(-code, signal.SIG_DFL)
        os.kill(os.getpid(), -code)
    os._exit(code)


# --- Runner ------------------------------------------------------------------------


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--installer")
    parser.add_argument("--app", help="the application payload input file")
    parser.add_argument("--icon", help="the icon payload input file")
    parser.add_argument("--case", action="append", help="run only this case (by its slug); repeatable")
    parser.add_argument("--list", action="store_true", help="print each case's slug, then its labels")
    parser.add_argument("--job-shell", metavar="PROGRAM", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.job_shell:
        job_shell(args.job_shell)
    if args.list:
        print("\n".join(" ".join([slug(case.name)] + (["fault"] if case.fault else [])) for case in CASES))
        return 0
    if not (args.installer and args.app and args.icon):
        parser.error("--installer, --app and --icon are needed")
    args.installer = os.path.abspath(args.installer)  # the runs start in the world's home
    for tool in ("lnkinfo",):
        if shutil.which(tool) is None:
            parser.error(f"{tool} is needed (Debian: liblnk-utils)")
    chosen = [case for case in CASES if not args.case or slug(case.name) in args.case]
    unknown = set(args.case or ()) - {slug(case.name) for case in CASES}
    if unknown:
        parser.error(f"no such case: {', '.join(sorted(unknown))}")
    passed = failed = skipped = 0
    for case in chosen:
        try:
            run_case(case, args)
        except Skip as reason:
            skipped += 1
            print(f"SKIP {case.name}: {reason}", flush=True)
        except Exception as failure:  # a broken case must not hide the others
            failed += 1
            detail = str(failure) if isinstance(failure, Failure) else traceback.format_exc()
            print(f"FAIL {case.name}: {detail}", flush=True)
        else:
            passed += 1
            print(f"ok   {case.name}", flush=True)
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    if failed:
        return 1
    return SKIPPED if skipped and not passed else 0


if __name__ == "__main__":
    sys.exit(main())
