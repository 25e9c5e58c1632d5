"""The Windows installer played under Wine: the real executable in a console
window of its own (wineconsole driver.exe run OUT INSTALLER), the user played
from inside Windows by the Win32 driver (key presses written into the
console, the folder dialog's tree item selected and OK pressed), standard
output passed on into a file and compared byte for byte.

A run is a list of steps (Output, Keys, Pick, Cancel); the transcripts come
from harness.dialogue, shown as the Windows console shows them. Everything
here runs in the Wine of the environment, which the suite's conftest sets to
the slot of tests/wine/with-wine.sh that the case was given."""
import os
import re
import select
import shlex
import shutil
import subprocess
import time

from harness import process, tree
from harness.dialogue import (FIRST_PROMPT, FOLDER_PROMPT, INSTALL_BANNER, INSTALL_HEADING, UNINSTALL_BANNER,
                              UNINSTALL_HEADING, UNREADABLE_RECORD, confirmation, install_progress,
                              uninstall_progress, windows_console_bytes)
from wine import screenshot

WAIT_LIMIT = 60      # seconds for any one condition to come true
POLL = 0.05          # seconds between looks at a condition
INSTALLER_NAME = "ZORP2.2INS.exe"
DIALOG_TITLE = "Browse for Folder"
FOLDER = "Games"     # the folder that is chosen, on the desktop
OTHER_FILE = "save.dat"
RECORD_SUBKEY = r"Software\ZORP(v2.2)"
RECORD_KEY = "HKCU\\" + RECORD_SUBKEY


# --- What the user does -----------------------------------------------------------

class Output:
    """The installer prints this next."""
    def __init__(self, text):
        self.text = text


class Keys:
    """Key presses in the installer's console."""
    def __init__(self, *keys):
        self.keys = keys


def typed(word):
    """A word typed and ended with Enter."""
    return Keys(*word, "Enter")


class Pick:
    """The folder dialog opens; the user chooses the folder and presses OK."""
    def __init__(self, folder, showcase=False):
        self.folder = folder
        self.showcase = showcase


class Cancel:
    """The folder dialog opens; the user presses Cancel."""


def install_run(folder_path, pick=FOLDER, word="ok", failed=(), showcase=False):
    """An install into `folder_path`, chosen in the dialog as `pick` and
    confirmed with `word` ("exit" leaves there); `failed` names the files
    that cannot be written; `showcase` takes the picture of the dialog."""
    steps = [
        Output(FIRST_PROMPT), Keys("y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(pick, showcase),
        Output(confirmation(INSTALL_HEADING, folder_path)), typed(word),
    ]
    if word == "exit":
        return steps
    return steps + [Output(install_progress(folder_path + "\\", failed)), Keys("z")]


def recorded_uninstall_run(directory, word="ok", failed=()):
    """An uninstall that finds the record `directory`, confirmed with `word`;
    `failed` names the installed files that cannot be deleted."""
    steps = [
        Output(FIRST_PROMPT), Keys("n"),
        Output(UNINSTALL_BANNER + confirmation(UNINSTALL_HEADING, directory)), typed(word),
    ]
    if word == "exit":
        return steps
    return steps + [Output(uninstall_progress(directory=directory, failed=failed)), Keys("z")]


def unreadable_record_uninstall_run(folder_path):
    """An uninstall whose record is no record: the folder is asked for and chosen."""
    return [
        Output(FIRST_PROMPT), Keys("n"),
        Output(UNINSTALL_BANNER + UNREADABLE_RECORD + FOLDER_PROMPT), Keys("y"), Pick(FOLDER),
        Output(confirmation(UNINSTALL_HEADING, folder_path)), typed("ok"),
        Output(uninstall_progress()),
        Keys("z"),
    ]


# --- Wine and its registry -------------------------------------------------------------

# What start.exe says when it cannot start a program that `wine` handed it
# (any command given without a path).
START_FAILED = b"Application could not be started"

# The system's own programs (reg, cmd, taskkill, wineboot, wineconsole) are
# run by their Windows paths: given a bare name, `wine` starts start.exe,
# which starts the program, a Wine process more for every command.
SYSTEM_FOLDER = "C:\\windows\\system32\\"


def wine_command_line(command):
    """`wine` and `command`, a bare program name made the system's program."""
    program = command[0]
    if "\\" not in program and "/" not in program:
        program = SYSTEM_FOLDER + program + ".exe"
    return ["wine", program] + list(command[1:])


def start_failed(result):
    """Wine could not start the program: it ended with nothing said at all, or
    start.exe says so. Both happen now and then under load."""
    if result.returncode == 0:
        return False
    return not (result.stdout or result.stderr) or START_FAILED in result.stdout + result.stderr


def run_wine(command, timeout=WAIT_LIMIT, cwd=None):
    """A Windows command run under the throw-away Wine, its output captured.
    A second start is not a second chance for the installer, only for Wine."""
    for attempt in range(2):
        result = subprocess.run(wine_command_line(command), stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=timeout, cwd=cwd)
        if not start_failed(result):
            break
    return result


def wine_output(command, check=True, encoding="latin-1"):
    """Standard output of a Windows command run under the throw-away Wine."""
    result = run_wine(command)
    if check:
        assert result.returncode == 0, "wine %s failed: %r" % (" ".join(command), result.stderr)
    return result.stdout.decode(encoding)


def wine(*command, check=True, encoding="latin-1"):
    return wine_output(list(command), check, encoding)


def desktop_entries(desktop):
    """{path: bytes} of every desktop entry in the slot's home and data
    folders and in the Windows desktop folder `desktop`."""
    found = {}
    for root in sorted({os.environ["HOME"], os.environ.get("XDG_DATA_HOME", os.environ["HOME"]), desktop}):
        for folder, _, files in os.walk(root):
            for name in files:
                if name.endswith(".desktop"):
                    with open(os.path.join(folder, name), "rb") as f:
                        found[os.path.realpath(os.path.join(folder, name))] = f.read()
    return found


def menu_entry(link_path, desktop):
    """The command line (the arguments of its Exec key) of the desktop entry
    that Wine's menu builder makes from the shortcut at `link_path`
    (Windows), or None where it makes none. The entry, which goes into the
    Windows desktop folder `desktop` (for the first user Wine's prefix links
    that to the home's), is removed again. The slot's Wine keeps the builder
    from starting on its own; this runs it once, by hand."""
    before = desktop_entries(desktop)
    # The prefix was made with the builder turned off, which its registry
    # keeps; the environment's word comes first.
    overrides = ";".join([part for part in os.environ.get("WINEDLLOVERRIDES", "").split(";")
                          if "winemenubuilder" not in part] + ["winemenubuilder.exe=b"])
    subprocess.run(wine_command_line(["winemenubuilder", link_path]), stdin=subprocess.DEVNULL, capture_output=True,
                   timeout=WAIT_LIMIT, env=dict(os.environ, WINEDLLOVERRIDES=overrides))
    made = {path: data for path, data in desktop_entries(desktop).items() if before.get(path) != data}
    for path in made:
        os.remove(path)
    assert len(made) <= 1, "the menu builder made %d entries: %s" % (len(made), sorted(made))
    for data in made.values():
        for line in data.decode("utf-8").splitlines():
            if line.startswith("Exec="):
                return exec_arguments(line[len("Exec="):])
        raise AssertionError("the menu builder's entry has no Exec key: %r" % data)
    return None


def exec_arguments(value):
    """The arguments of a desktop entry's Exec value: the escapes of its
    string undone, then split by the quoting of its command line, which is
    a shell's."""
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r"}
    return shlex.split(re.sub(r"\\(.)", lambda found: escapes.get(found[1], found[1]), value))


def slot_processes(exe_name):
    """The pids of the processes that run the program `exe_name` in this
    case's Wine: those with the slot's WINEPREFIX in their environment (Wine
    passes it on to every process it starts) whose command line starts with
    the program's Windows path. Wine 8's tasklist lists no process at all."""
    prefix = ("WINEPREFIX=" + os.environ["WINEPREFIX"]).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environment = f.read().split(b"\0")
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                program = f.read().split(b"\0")[0].decode("latin-1")
        except (FileNotFoundError, ProcessLookupError, PermissionError):
            continue  # ended meanwhile, or not ours to read
        # A process that has ended but not yet been waited for shows neither.
        if prefix in environment and program.replace("/", "\\").rsplit("\\", 1)[-1].lower() == exe_name.lower():
            found.append(int(entry))
    return found


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_record():
    """(type, data) of the record value as reg.exe shows it, or None without the key."""
    result = run_wine(["reg", "query", RECORD_KEY, "/v", "InstallPath"])
    if result.returncode != 0:
        return None
    for line in result.stdout.decode("latin-1").splitlines():
        parts = line.strip().split(None, 2)
        if parts and parts[0] == "InstallPath":
            assert len(parts) >= 2, "unreadable reg query line %r" % line
            return parts[1], parts[2] if len(parts) == 3 else ""
    raise AssertionError("reg query shows no InstallPath: %r" % result.stdout)


def check_record(directory):
    record = read_record()
    assert record == ("REG_SZ", directory), "the record holds %r, not %r" % (record, ("REG_SZ", directory))


def check_no_record():
    record = read_record()
    assert record is None, "the record exists: %r" % (record,)


# --- The driver ------------------------------------------------------------------------

END_OF_ANSWER = b"\x1e"


class Driver:
    """The Win32 driver's modes that answer at once, asked of one process of
    its serve mode for a whole case rather than of a program started for
    each: every program started under Wine costs a fifth of a CPU-second.
    The process runs in the environment of the moment, as a program started
    for the request would (the locale, and with it the code page, the user):
    after a change a new one answers."""

    def __init__(self, exe):
        self.command = ["wine", exe, "serve"]
        self.process = None
        self.starts = 0

    def start(self):
        self.starts += 1
        self.environment = dict(os.environ)
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT)
        self.answered = False

    def ask(self, arguments, timeout=WAIT_LIMIT + 30):
        """(exit status, output) of the mode and arguments given."""
        assert not any("\t" in a or "\n" in a for a in arguments), "no tab or line feed in %r" % (arguments,)
        request = "\t".join(arguments).encode("utf-8") + b"\n"
        if self.process is not None and dict(os.environ) != self.environment:
            self.close()
        for attempt in range(2):
            if self.process is None or self.process.poll() is not None:
                self.start()
            try:
                self.process.stdin.write(request)
                self.process.stdin.flush()
                return self.answer(timeout)
            except (BrokenPipeError, EOFError) as ended:
                # Wine now and then cannot start a program under load: the
                # driver then ends before its first answer, having done nothing.
                if self.answered or attempt == 1:
                    raise AssertionError("the driver ended: %s" % ended)
                self.close()

    def answer(self, timeout):
        deadline = time.monotonic() + timeout
        got = b""
        while True:
            end = got.rfind(END_OF_ANSWER)
            if end >= 0 and got.endswith(b"\n") and b"\n" not in got[end:-1]:
                self.answered = True
                return int(got[end + 1:]), got[:end]
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(left, 0))
            if not ready:
                self.close(at_once=True)
                raise AssertionError("the driver did not answer within %d s; it said %r" % (timeout, got))
            chunk = os.read(self.process.stdout.fileno(), 65536)
            if not chunk:
                raise EOFError("after %r" % got)
            got += chunk

    def close(self, at_once=False):
        """Ends the process, if there is one: its end of input ends it, or
        SIGKILL `at_once`."""
        if self.process is None:
            return
        process.stop(self.process, ask=None if at_once else self.process.stdin.close, timeout=WAIT_LIMIT)
        self.process.stdin.close()
        self.process.stdout.close()
        self.process = None


# --- The machine's state ------------------------------------------------------------

class World:
    """The desktop, the chosen folder and the payload, as both sides see them;
    the executables under test and the case's work folder."""

    def __init__(self, installer, driver, payload, work_dir):
        self.installer = installer
        self.driver_exe = driver
        self.work_dir = work_dir
        self.app_image = payload.app_image
        self.icon_image = payload.icon_image
        self.driver_process = Driver(driver)
        self.desktop = os.path.join(os.environ["HOME"], "Desktop")
        self.folder = os.path.join(self.desktop, FOLDER)
        self.folder_path = None  # known once reset() has asked Windows

    def reset(self):
        """An empty desktop holding the empty folder, no record, no installer running."""
        profile = self.driver("reset", INSTALLER_NAME, RECORD_SUBKEY)
        assert profile.startswith("C:\\"), "unexpected user profile folder %r" % profile
        self.folder_path = profile + "\\Desktop\\" + FOLDER
        for name in os.listdir(self.desktop):
            path = os.path.join(self.desktop, name)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
        os.mkdir(self.folder)

    def put(self, name, data):
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(data)

    def driver(self, *arguments):
        """Asks a mode of the driver that answers at once; its output (UTF-8,
        where it names a folder)."""
        return self.drive(*arguments).decode("utf-8").strip()

    def drive(self, *arguments):
        """The output of a mode of the driver that answers at once, which must succeed."""
        status, output = self.driver_process.ask(list(arguments))
        assert status == 0, "driver %s failed: %s" % (" ".join(arguments), output.decode("latin-1").strip())
        return output

    def close(self):
        self.driver_process.close()


class Holder:
    """Another process that holds a file open without sharing it, while the block runs."""

    def __init__(self, world, path):
        self.command = ["wine", world.driver_exe, "hold", path]
        self.starts = 0

    def start(self):
        self.starts += 1
        self.process = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)

    def __enter__(self):
        while True:
            self.start()
            ready, _, _ = select.select([self.process.stdout], [], [], WAIT_LIMIT)
            line = self.process.stdout.readline() if ready else b""
            if line.strip() == b"holding":
                return self
            self.end()
            said = self.process.stderr.read()
            self.process.stderr.close()
            # Output that ended with no word of the driver's is a start that
            # Wine could not make, which happens now and then under load: the
            # file was never opened.
            if not ready or b"driver:" in said or self.starts == 2:
                raise AssertionError("the file could not be held: %r" % said)

    def end(self):
        # Its end of input lets go of the file.
        process.stop(self.process, ask=self.process.stdin.close, timeout=WAIT_LIMIT)
        self.process.stdin.close()
        self.process.stdout.close()

    def __exit__(self, *exception):
        self.end()
        self.process.stderr.close()


# --- Running the installer ------------------------------------------------------------

class Session:
    """One run of the installer in a console window of its own.

    input_ended: standard input is a pipe that has already ended (the keys
    still reach the console); cwd: the folder the installer starts in;
    encoding: the code page of the expected output's characters.
    """

    # The driver's mode that runs the installer, and the file it leaves.
    driver_mode = "run"
    output_suffix = ".out"

    def __init__(self, world, name, input_ended=False, cwd=None, encoding="latin-1"):
        self.world = world
        self.encoding = encoding
        self.name = name
        self.output_file = os.path.join(world.work_dir, name + self.output_suffix)
        if os.path.exists(self.output_file):
            os.remove(self.output_file)
        self.expected = ""
        # What Wine itself says about the run, kept apart from the installer's output.
        self.wine_log = open(os.path.join(world.work_dir, name + ".wine.log"), "w+b")
        self.command = wine_command_line(["wineconsole", windows_path(world.driver_exe), self.driver_mode,
                                          windows_path(self.output_file), windows_path(world.installer)]
                                         + (["ended-input"] if input_ended else []))
        self.cwd = cwd
        self.starts = 0
        self.start()

    def start(self):
        self.starts += 1
        self.focused = 0.0
        self.process = subprocess.Popen(self.command, stdin=subprocess.DEVNULL, stdout=self.wine_log,
                                        stderr=subprocess.STDOUT, cwd=self.cwd)

    def end_if_not_started(self):
        """Has the console end if it could not start the driver. wineconsole
        then says so in its own console and waits there for input; a focus
        event, which a program reading keys passes over, ends it, and the end
        is seen as any other. Written once a second until the driver's file
        appears: the console may come up only later."""
        if time.monotonic() - self.focused < 1:
            return
        self.focused = time.monotonic()
        self.world.driver_process.ask(["focus", "wineconsole.exe"])

    def wine_said(self):
        self.wine_log.seek(0)
        return self.wine_log.read().decode("latin-1").strip()

    def output(self):
        try:
            with open(self.output_file, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def expected_bytes(self):
        return windows_console_bytes(self.expected, self.encoding)

    def await_output(self):
        """Waits until everything expected so far has been printed."""
        wanted = self.expected_bytes()
        deadline = time.monotonic() + WAIT_LIMIT
        while True:
            # Looked at before the output, so that an end seen here comes
            # after all it printed.
            ended = self.process.poll() is not None
            got = self.output()
            shared = min(len(got), len(wanted))
            assert got[:shared] == wanted[:shared], "the output went astray"
            if len(got) >= len(wanted):
                return
            if ended:
                # The run driver makes its file once the installer runs:
                # without it, Wine never ran the driver or could not start the
                # installer, which happens now and then under load, and no
                # key can have been sent yet. Wine gets a second start.
                started = os.path.exists(self.output_file)
                if not started and self.starts == 1:
                    self.start()
                    deadline = time.monotonic() + WAIT_LIMIT
                    continue
                said = self.wine_said()
                raise AssertionError("%s, exit status %d%s" % (
                    "the installer ended early" if started else "Wine could not start the driver twice",
                    self.process.returncode, ": " + said if said else ""))
            if not os.path.exists(self.output_file):
                self.end_if_not_started()
            assert time.monotonic() < deadline, "the output stopped before the expected text"
            time.sleep(POLL)

    def drive(self, *arguments):
        return self.world.drive(*arguments).decode("latin-1")

    def step(self, step):
        if isinstance(step, Output):
            self.expected += step.text
            self.await_output()
        elif isinstance(step, Keys):
            self.drive("keys", INSTALLER_NAME, *step.keys)
        elif isinstance(step, Pick):
            if step.showcase:
                self.showcase()
            self.drive("pick", DIALOG_TITLE, step.folder)
        elif isinstance(step, Cancel):
            self.drive("pick", DIALOG_TITLE, "-", "cancel")
        else:
            raise TypeError(step)

    def showcase(self):
        """A picture of the console window beside the open folder dialog."""
        self.drive("pick", DIALOG_TITLE, FOLDER, "none")
        self.drive("move", DIALOG_TITLE, "680", "40")
        screenshot.save(os.path.join(self.world.work_dir, "wine-installer.png"), box=(0, 0, 1000, 440))

    def finish(self):
        try:
            status = self.process.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise AssertionError("the installer did not end")
        said = self.wine_said()
        assert status == 0, "exit status %d%s" % (status, ": " + said if said else "")
        assert self.output() == self.expected_bytes(), "the output differs"

    def stop(self):
        """Ends whatever is left of the run."""
        def taskkill():
            subprocess.run(wine_command_line(["taskkill", "/f", "/im", INSTALLER_NAME]), stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT_LIMIT)
        process.stop(self.process, ask=taskkill, timeout=WAIT_LIMIT)
        self.wine_log.close()

    def report(self, failure):
        """What reached standard output, what was expected, and a picture."""
        print("FAILED in run %s: %s" % (self.name, failure))
        print("standard output so far: %r" % self.output())
        print("expected so far:        %r" % self.expected_bytes())
        try:
            print("windows on the display:\n" + self.drive("windows"))
        except AssertionError as e:
            print("(windows not listed: %s)" % e)
        picture = os.path.join(self.world.work_dir, self.name + "-failure.png")
        try:
            screenshot.save(picture)
            print("screenshot of the display: " + picture)
        except Exception as e:  # the report goes on without the picture
            print("(no screenshot: %s)" % e)


def play(world, name, steps, session_class=None, **options):
    """Runs the installer through `steps`; checks the output and the exit status.
    The options go to `session_class`, Session by default. The session that ran."""
    session = (session_class or Session)(world, name, **options)
    try:
        for step in steps:
            session.step(step)
        session.finish()
    except AssertionError as failure:
        session.report(failure)
        raise
    finally:
        session.stop()
    return session


# --- The files around the installer --------------------------------------------------

def check_changes(before, after, changes):
    """`after` is `before` with `changes` made ({path: state, or None for gone}),
    nothing else; a "~" name that was not there before is reported as ours."""
    temporary = [p for p in after if os.path.basename(p).startswith("~") and p not in before]
    assert not temporary, "temporary files were left: %r" % temporary
    differences = tree.differences(before, after, changes)
    assert not differences, "the files are not as they should be:\n  " + "\n  ".join(differences)
