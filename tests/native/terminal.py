"""The native installer played in a terminal: a fresh pseudo-terminal that is
its controlling terminal, keys and typed lines going in through the
terminal's master side, and standard output in a pipe apart from the
terminal, so that it is compared byte for byte. Every wait is on a condition
(output reaching a text, the terminal's mode, the process's state) with a
bounded timeout; a failure shows what reached standard output, standard
error and the terminal.

A run is a RunPlan: its steps, in a small language (out, tty, key, send,
mode...), and what the run must end with. The cases that stop the installer
run it as a job of a small job-control shell (job_shell.py), as a terminal
user's shell would."""
import fcntl
import os
import resource
import select
import signal
import struct
import subprocess
import sys
import termios
import time
from dataclasses import dataclass
from typing import Callable, List, Optional

import pexpect
from pexpect import fdpexpect

from harness import process, tree
from harness.freeze import Freeze

TIMEOUT = 30.0  # seconds for any one condition
JOB_SHELL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "job_shell.py")


@dataclass
class Step:
    kind: str  # out, tty, key, call, signal, freeze, held, let go, release, mode, hangup, stopped, continue, shell,
    # set mode
    value: object


def take_terminal(slave_name):
    """In a child about to run the installer: a session of its own whose
    controlling terminal is the pseudo-terminal `slave_name`."""
    os.setsid()
    terminal = os.open(slave_name, os.O_RDWR | os.O_NOCTTY)
    fcntl.ioctl(terminal, termios.TIOCSCTTY, 0)
    os.close(terminal)


def read_ready(fds, timeout):
    """What each of `fds` that is ready within `timeout` seconds has to
    read: its bytes, or b"" once it is closed at the other end."""
    ready, _, _ = select.select(list(fds), [], [], timeout)
    taken = {}
    for fd in ready:
        try:
            taken[fd] = os.read(fd, 65536)
        except OSError:
            taken[fd] = b""
    return taken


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


def call(action):
    """Do `action()` at this point of the run, as another program of the
    user's would (plant a file, take a name)."""
    return Step("call", action)


def freeze(*moment):
    """Start the freeze rig (harness/freeze.py) on the installer, to hold its
    main thread at `moment`; the rig is armed before the next step."""
    return Step("freeze", moment)


def held():
    """Wait until the freeze rig holds the installer at its moment."""
    return Step("held", None)


def let_go():
    """Once what the steps sent has reached the held installer (a signal is
    pending for it, or it has ended), let it go on."""
    return Step("let go", None)


def shown(text):
    """Nothing to do: what the steps before put on the terminal (the keys'
    echo, the dialog), besides standard output. A plan's terminal is, unless
    it says otherwise, its steps' texts one after the other."""
    return Step("shown", text)


def release():
    """Let the installer that the freeze rig holds go on at once, with nothing
    sent to it (what the case did meanwhile was done from outside)."""
    return Step("release", None)


def mode(which):
    """Wait until the terminal's mode is exactly the installer's "key" mode
    (the original without echo and line editing), its "line" mode (the
    original with both), its key mode for keys typed "ahead" of the word
    (without the signal and flow-control characters and the line end's
    mapping, which the installer applies itself) or the "original" one it
    had before the run."""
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
    after: Optional[Callable] = None  # checks the footprint the run left, given the world
    ignore_hangup_signal: bool = False  # started as under nohup; the terminal is not checked afterwards
    job_control: bool = False  # run as a job of job_shell.py, so Ctrl-Z can stop it
    start_without: int = 0  # local mode flags (termios.ECHO...) cleared in the terminal before the run
    cut_short: bool = False  # ended part-way by a step: standard output is a beginning of stdout
    restores_terminal: bool = True  # False for an end no program can see coming (SIGKILL)
    through: Optional[str] = None  # a program that starts the installer, given its path
    freeze_rig: Optional[str] = None  # the freeze rig, for the freeze steps
    closed: tuple = ()  # standard descriptors closed at the start, as <&- and >&- close them
    file_size_limit: Optional[int] = None  # bytes, as ulimit -f sets it (in blocks)
    stdout_on_terminal: bool = False  # standard output is the terminal itself; out steps wait on it, stdout unused
    # All the terminal shows (standard output when it is there, the dialog,
    # the keys' echo), compared as standard output is; None: the texts of
    # the plan's "shown" steps, which a plan with standard output on the
    # terminal must say whole instead.
    terminal: Optional[bytes] = None
    leaves_temporary: int = 0  # temporary files that stay (one for SIGKILL at a move), which the case checks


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
    standard error in pipes; `env` and `cwd` are the user's."""

    def __init__(self, installer, env, cwd, plan):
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
        stdout = self.slave if plan.stdout_on_terminal else out_write
        if plan.stdin is not None:
            stdin, feed = os.pipe()
            os.write(feed, plan.stdin)
            os.close(feed)
        slave_name = os.ttyname(self.slave)

        def become_terminal_session():
            if plan.ignore_hangup_signal:
                signal.signal(signal.SIGHUP, signal.SIG_IGN)
            take_terminal(slave_name)
            # SIGABRT and SIGQUIT would leave a core file in the user's folder.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            for fd in plan.closed:
                os.close(fd)
            if plan.file_size_limit is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (plan.file_size_limit, plan.file_size_limit))

        command = [installer]
        if plan.through:
            command = [plan.through, installer]
        if plan.job_control:
            command = [sys.executable, JOB_SHELL, installer]
        self.process = subprocess.Popen(
            command, stdin=stdin, stdout=stdout, stderr=err_write, env=env,
            cwd=cwd, preexec_fn=become_terminal_session)
        # Without a shell between, the installer is the process started; with
        # one, it leads the terminal's foreground group once the shell has
        # started it (see installer_pid).
        self.installer = None if plan.job_control else self.process.pid
        self.freeze = None
        for fd in (out_write, err_write) + ((stdin,) if plan.stdin is not None else ()):
            os.close(fd)
        self.sources = {out_read: "out", err_read: "err", self.master: "tty"}
        if plan.stdout_on_terminal:
            del self.sources[out_read]
            os.close(out_read)

    def installer_pid(self):
        if self.installer is None:
            foreground = os.tcgetpgrp(self.master)
            assert foreground != self.process.pid, "the shell did not give the terminal to the installer"
            self.installer = foreground
        return self.installer

    def pump(self, timeout):
        for fd, data in read_ready(self.sources, timeout).items():
            if data:
                self.output[self.sources[fd]] += data
            else:
                del self.sources[fd]
                os.close(fd)

    def wait(self, condition, what):
        deadline = time.monotonic() + TIMEOUT
        while not condition():
            assert time.monotonic() <= deadline, f"timed out waiting for {what}"
            if self.process.poll() is not None and "out" not in self.sources.values():
                self.pump(0)
                assert condition(), f"the installer ended (status {self.process.returncode}) before {what}"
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
        one byte; typing ahead, the terminal leaves signals, flow control and
        the line end to the installer."""
        wanted = comparable_mode(self.mode_before)
        if which in ("key", "ahead"):
            wanted[3] &= ~(termios.ICANON | termios.ECHO)
            wanted[6][termios.VMIN] = 1
            wanted[6][termios.VTIME] = 0
        if which == "ahead":
            wanted[0] &= ~(termios.IXON | termios.ICRNL | termios.INLCR | termios.IGNCR)
            wanted[3] &= ~termios.ISIG
        elif which == "line":
            wanted[3] |= termios.ICANON | termios.ECHO
        return wanted

    def play(self):
        wanted = self.expected_mode("key")
        if 1 in self.plan.closed or self.plan.stdout_on_terminal:
            self.wait(lambda: self.terminal_mode() == wanted, "key mode")
        else:
            self.wait(lambda: self.output["out"], "the first output")
            assert self.terminal_mode() == wanted, "the terminal is not in key mode"
        for step in self.plan.steps:
            if step.kind == "out" and self.plan.stdout_on_terminal:
                self.wait_text("tty", step.value.replace(b"\n", b"\r\n"))
            elif step.kind in ("out", "tty"):
                self.wait_text(step.kind, step.value)
            elif step.kind == "shown":
                pass
            elif step.kind == "key":
                os.write(self.master, step.value)
            elif step.kind == "call":
                step.value()
            elif step.kind == "signal":
                os.kill(self.installer_pid(), step.value)
            elif step.kind == "freeze":
                self.freeze = Freeze(self.plan.freeze_rig, self.installer_pid(), *step.value)
            elif step.kind == "held":
                assert self.freeze.await_hold(TIMEOUT), "the installer ended before the moment to hold it"
            elif step.kind == "let go":
                assert self.freeze.await_signal() != "none", "nothing reached the held installer"
                self.let_go()
            elif step.kind == "release":
                self.let_go()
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
        assert self.process.returncode == plan.status, f"exit status {self.process.returncode}, wanted {plan.status}"
        got = self.output["out"]
        if plan.stdout_on_terminal:
            assert plan.terminal is not None, "standard output is on the terminal, and the plan says nothing of it"
        elif plan.cut_short:
            assert plan.stdout.startswith(got) and len(got) >= self.seen["out"], (
                "standard output is not the beginning of the planned output that the steps saw:\n"
                f"  got    {got!r}\n  wanted a beginning of {plan.stdout!r}")
        else:
            assert got == plan.stdout, f"standard output differs:\n  got    {got!r}\n  wanted {plan.stdout!r}"
        assert self.output["err"] == b"", "something was written to standard error"
        if self.master in self.sources:  # not hung up
            wanted = plan.terminal
            if wanted is None:
                wanted = b"".join(step.value for step in plan.steps if step.kind == "shown")
            got = self.terminal_text()
            assert got == wanted, f"the terminal differs:\n  got    {got!r}\n  wanted {wanted!r}"
        if plan.ignore_hangup_signal or not plan.restores_terminal:
            return
        assert self.terminal_mode() == comparable_mode(self.mode_before), "the terminal's mode was not restored"
        unread = struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0\0\0\0"))[0]
        assert unread == plan.unread, f"{unread} bytes left unread on the terminal, wanted {plan.unread}"

    def terminal_text(self):
        """All the run showed on the terminal: what the installer wrote last
        may still be on its way through it, ahead of a mark written now."""
        mark = b"@the run is over@"
        os.write(self.slave, mark)
        self.wait(lambda: self.output["tty"].endswith(mark), "the mark after the run's text on the terminal")
        self.output["tty"] = self.output["tty"][:-len(mark)]
        return self.output["tty"]

    def let_go(self):
        if self.freeze:
            self.freeze.__exit__(None, None, None)
            self.freeze = None

    def close(self):
        self.let_go()
        process.stop(self.process, groups={self.process.pid, self.installer} - {None}, timeout=TIMEOUT)
        for fd in list(self.sources) + [self.slave]:
            os.close(fd)

    def transcript(self):
        return "\n".join(f"  {name}: {data!r}" for name, data in self.output.items())


def edited_by_the_terminal(keys):
    """The first line that a new pseudo-terminal's own line mode (echo and
    line editing on, as the installer's line mode has them) makes of the
    keys, and what it echoes of them."""
    master, slave = os.openpty()
    try:
        attributes = termios.tcgetattr(slave)
        attributes[3] |= termios.ICANON | termios.ECHO
        termios.tcsetattr(slave, termios.TCSANOW, attributes)
        os.write(master, keys)
        ready, _, _ = select.select([slave], [], [], TIMEOUT)
        assert ready, "the terminal made no line of the keys"
        line = os.read(slave, 8192)
        # Typed once the line is read, its echo closes the keys' echo.
        marker = b"@end@"
        os.write(master, marker + b"\n")
        terminal = fdpexpect.fdspawn(master, timeout=TIMEOUT)
        try:
            terminal.expect_exact(marker + b"\r\n")
        except (pexpect.TIMEOUT, pexpect.EOF):
            raise AssertionError(f"no echo of the end marker after {terminal.before!r}") from None
        return line, terminal.before
    finally:
        os.close(master)
        os.close(slave)


def play(installer, world, plan):
    """One run of the plan in `world` (its env, home and root); fails, with
    what the run showed, unless it ends as planned and leaves no temporary
    file anywhere in the world."""
    run = Run(installer, world.env, world.home, plan)
    try:
        run.play()
        run.check()
        left = tree.temporaries(world.root, prefixes=("~", ".zorp-"))
        assert len(left) == plan.leaves_temporary, f"temporary files left: {left}"
    except AssertionError as failure:
        raise AssertionError(f"{failure}\n{run.transcript()}") from None
    finally:
        run.close()
