#!/usr/bin/env python3
"""End-to-end tests of the Windows installer under Wine.

Runs inside tests/wine/with-wine.sh, which provides the prefix, the display
and a temporary home whose Desktop folder is the prefix's desktop. Each case
starts the real installer in a console window of its own
(wineconsole driver.exe run OUT INSTALLER), plays the user with the Win32
driver (key presses written into the console, the folder dialog's tree
selected and OK pressed), and then checks standard output byte for byte, the
exit status, the installed files, the record in the registry and the desktop
shortcut.

    end_to_end.py --list
    end_to_end.py --case NAME --installer EXE --driver EXE
                  --app-payload FILE --icon-payload FILE --work-dir DIR
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

import screenshot

WAIT_LIMIT = 60      # seconds for any one condition to come true
POLL = 0.05          # seconds between looks at a condition
INSTALLER_NAME = "ZORP2.2INS.exe"
DIALOG_TITLE = "Browse for Folder"
FOLDER = "Games"     # the folder that is chosen, on the desktop
OTHER_FILE = "save.dat"
APP_FILE = "ZORP2.2.exe"
ICON_FILE = "HI.ico"
SHORTCUT = "ZORP(v2.2).lnk"
RECORD_KEY = r"HKCU\Software\ZORP(v2.2)"

FIRST_PROMPT = "Do you wish to install or uninstall ZORP2.2(Y->ins;N->uns)?\n"
INSTALL_BANNER = "You are installing ZORP2.2 by MELK\n"
UNINSTALL_BANNER = "You are uninstalling ZORP2.2 by MELK\n"
FOLDER_PROMPT = "Please input you installization path:(press y to start,press n to exit)\n"
CHECK_AGAIN = "\nPlease check again.You can type in \"exit\" to stop the installization.\n"
INSTALL_CLOSING = "the installization has finished,press any key to exit the installer.\n"
UNINSTALL_CLOSING = "ZORP2.2 has been removed from your computer!\n"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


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


# --- Expected transcripts ----------------------------------------------------------

def confirmation(heading, path):
    return heading + path + CHECK_AGAIN


def install_run(world, word="ok", showcase=False):
    """An install into the folder, confirmed with `word`; "exit" leaves there."""
    directory = world.folder_path + "\\"
    steps = [
        Output(FIRST_PROMPT), Keys("y"),
        Output(INSTALL_BANNER + FOLDER_PROMPT), Keys("y"), Pick(FOLDER, showcase),
        Output(confirmation("You chosed to install ZORP2.2 at:", world.folder_path)), typed(word),
    ]
    if word == "exit":
        return steps
    return steps + [
        Output("Start to install!\n"
               "now installing " + directory + APP_FILE + "\n"
               "now installing " + directory + ICON_FILE + "\n"
               "creating shortcut on desktop\n"
               "Registry value setting succeeded!\n"
               + INSTALL_CLOSING),
        Keys("z"),
    ]


def recorded_uninstall_run(world, word="ok"):
    """An uninstall that finds the recorded folder, confirmed with `word`."""
    steps = [
        Output(FIRST_PROMPT), Keys("n"),
        Output(UNINSTALL_BANNER + confirmation("You installed ZORP2.2 at:", world.folder_path + "\\")),
        typed(word),
    ]
    if word == "exit":
        return steps
    return steps + [
        Output("Start to uninstall!\n"
               "registry file deleted!\n"
               + UNINSTALL_CLOSING),
        Keys("z"),
    ]


# --- The machine's state ------------------------------------------------------------

class World:
    """The desktop, the chosen folder and the payload, as both sides see them."""

    def __init__(self, args):
        self.args = args
        self.desktop = os.path.join(os.environ["HOME"], "Desktop")
        self.folder = os.path.join(self.desktop, FOLDER)
        profile = wine_output(["cmd", "/c", "echo", "%USERPROFILE%"]).strip()
        expect(profile.startswith("C:\\"), "unexpected user profile folder %r" % profile)
        self.folder_path = profile + "\\Desktop\\" + FOLDER
        with open(args.app_payload, "rb") as f:
            self.app_image = f.read()
        with open(args.icon_payload, "rb") as f:
            self.icon_image = f.read()

    def reset(self):
        """An empty desktop holding the empty folder, no record, no installer running."""
        for command in (["taskkill", "/f", "/im", INSTALLER_NAME], ["reg", "delete", RECORD_KEY, "/f"]):
            subprocess.run(["wine"] + command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, timeout=WAIT_LIMIT)
        expect(read_record() is None, "the record key could not be removed before the case")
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


def wine_output(command, check=True):
    """Standard output of a Windows command run under the throw-away Wine."""
    for attempt in range(2):
        result = subprocess.run(["wine"] + command, stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=WAIT_LIMIT)
        # Now and then a start fails under load with nothing said at all; a
        # second start is not a second chance for the installer, only for Wine.
        if result.returncode == 0 or result.stdout or result.stderr:
            break
    if check:
        expect(result.returncode == 0, "wine %s failed: %r" % (" ".join(command), result.stderr))
    return result.stdout.decode("latin-1")


def read_record():
    """(type, data) of the record value as reg.exe shows it, or None without the key."""
    result = subprocess.run(["wine", "reg", "query", RECORD_KEY, "/v", "InstallPath"],
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=WAIT_LIMIT)
    if result.returncode != 0:
        return None
    for line in result.stdout.decode("latin-1").splitlines():
        parts = line.strip().split(None, 2)
        if parts and parts[0] == "InstallPath":
            expect(len(parts) >= 2, "unreadable reg query line %r" % line)
            return parts[1], parts[2] if len(parts) == 3 else ""
    raise Failure("reg query shows no InstallPath: %r" % result.stdout)


def shortcut_fields(path):
    """The fields of a shell link file as lnkinfo reads them."""
    result = subprocess.run(["lnkinfo", path], stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=WAIT_LIMIT)
    expect(result.returncode == 0, "lnkinfo cannot read %s: %r" % (path, result.stderr))
    fields = {}
    for line in result.stdout.decode("utf-8", "replace").splitlines():
        name, colon, value = line.partition(":")
        if colon and line.startswith("\t"):
            fields.setdefault(name.strip(), value.strip())
    return fields


def check_installed(world):
    for name, image in ((APP_FILE, world.app_image), (ICON_FILE, world.icon_image)):
        path = os.path.join(world.folder, name)
        expect(os.path.isfile(path), "%s was not installed" % name)
        with open(path, "rb") as f:
            data = f.read()
        expect(data == image, "%s holds %d bytes that differ from the payload's %d"
               % (name, len(data), len(image)))
    directory = world.folder_path + "\\"
    expect(read_record() == ("REG_SZ", directory),
           "the record holds %r, not %r" % (read_record(), ("REG_SZ", directory)))
    link = os.path.join(world.desktop, SHORTCUT)
    expect(os.path.isfile(link), "no shortcut on the desktop")
    fields = shortcut_fields(link)
    wanted = {
        "Local path": directory + APP_FILE,
        "Working directory": directory,
        "Icon location": directory + ICON_FILE,
        "Description": "Start ZORP(v2.2)",
        "Icon index": "0",
        "Hot Key value": "0",
    }
    for name, value in wanted.items():
        expect(fields.get(name) == value, "the shortcut's %s is %r, not %r" % (name, fields.get(name), value))
    expect("Command line arguments" not in fields, "the shortcut has arguments")


def check_nothing_installed(world):
    for name in (APP_FILE, ICON_FILE):
        expect(not os.path.lexists(os.path.join(world.folder, name)), "%s is in the folder" % name)
    expect(not os.path.lexists(os.path.join(world.desktop, SHORTCUT)), "a shortcut is on the desktop")
    expect(read_record() is None, "the record exists: %r" % (read_record(),))


def check_other_file_kept(world):
    path = os.path.join(world.folder, OTHER_FILE)
    expect(os.path.isdir(world.folder), "the folder itself was removed")
    expect(os.path.isfile(path), "the folder's other file was removed")
    with open(path, "rb") as f:
        expect(f.read() == b"progress\r\n", "the folder's other file changed")


def check_desktop_holds_only_the_folder(world):
    expect(sorted(os.listdir(world.desktop)) == [FOLDER], "the desktop holds %r" % os.listdir(world.desktop))


# --- Running the installer ------------------------------------------------------------

def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Session:
    """One run of the installer in a console window of its own.

    input_ended: standard input is a pipe that has already ended (the keys
    still reach the console); cwd: the folder the installer starts in;
    encoding: the code page of the expected output's characters.
    """

    def __init__(self, world, name, input_ended=False, cwd=None, encoding="latin-1"):
        self.args = world.args
        self.encoding = encoding
        self.name = name
        self.output_file = os.path.join(self.args.work_dir, name + ".out")
        if os.path.exists(self.output_file):
            os.remove(self.output_file)
        self.expected = ""
        # What Wine itself says about the run, kept apart from the installer's output.
        self.wine_log = open(os.path.join(self.args.work_dir, name + ".wine.log"), "w+b")
        self.process = subprocess.Popen(
            ["wineconsole", windows_path(self.args.driver), "run", windows_path(self.output_file),
             windows_path(self.args.installer)] + (["ended-input"] if input_ended else []),
            stdin=subprocess.DEVNULL, stdout=self.wine_log, stderr=subprocess.STDOUT, cwd=cwd)

    def output(self):
        try:
            with open(self.output_file, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def expected_bytes(self):
        return self.expected.replace("\n", "\r\n").encode(self.encoding)

    def await_output(self):
        """Waits until everything expected so far has been printed."""
        wanted = self.expected_bytes()
        deadline = time.monotonic() + WAIT_LIMIT
        while True:
            got = self.output()
            shared = min(len(got), len(wanted))
            expect(got[:shared] == wanted[:shared], "the output went astray")
            if len(got) >= len(wanted):
                return
            expect(self.process.poll() is None, "the installer ended early")
            expect(time.monotonic() < deadline, "the output stopped before the expected text")
            time.sleep(POLL)

    def drive(self, *arguments):
        result = subprocess.run(["wine", self.args.driver] + list(arguments), stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=WAIT_LIMIT + 30)
        expect(result.returncode == 0,
               "driver %s failed: %s" % (" ".join(arguments), result.stderr.decode("latin-1").strip()))
        return result.stdout.decode("latin-1")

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
        screenshot.save(os.path.join(self.args.work_dir, "wine-installer.png"), box=(0, 0, 1000, 440))

    def finish(self):
        try:
            status = self.process.wait(timeout=WAIT_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("the installer did not end")
        self.wine_log.seek(0)
        said = self.wine_log.read().decode("latin-1").strip()
        expect(status == 0, "exit status %d%s" % (status, ": " + said if said else ""))
        expect(self.output() == self.expected_bytes(), "the output differs")

    def stop(self):
        """Ends whatever is left of the run."""
        if self.process.poll() is None:
            subprocess.run(["wine", "taskkill", "/f", "/im", INSTALLER_NAME], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT_LIMIT)
            try:
                self.process.wait(timeout=WAIT_LIMIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.wine_log.close()

    def report(self, failure):
        """What reached standard output, what was expected, and a picture."""
        print("FAILED in run %s: %s" % (self.name, failure))
        print("standard output so far: %r" % self.output())
        print("expected so far:        %r" % self.expected_bytes())
        try:
            print("windows on the display:\n" + self.drive("windows"))
        except Failure as e:
            print("(windows not listed: %s)" % e)
        picture = os.path.join(self.args.work_dir, self.name + "-failure.png")
        try:
            screenshot.save(picture)
            print("screenshot of the display: " + picture)
        except Exception as e:  # the report goes on without the picture
            print("(no screenshot: %s)" % e)


def play(world, name, steps, **options):
    """Runs the installer through `steps`; checks the output and the exit status.
    The options go to Session."""
    session = Session(world, name, **options)
    try:
        for step in steps:
            session.step(step)
        session.finish()
    except Failure as failure:
        session.report(failure)
        raise
    finally:
        session.stop()


# --- The cases --------------------------------------------------------------------------

def install_then_uninstall(world):
    play(world, "install", install_run(world, showcase=True))
    check_installed(world)
    world.put(OTHER_FILE, b"progress\r\n")
    play(world, "uninstall-exit", recorded_uninstall_run(world, word="exit"))
    check_installed(world)
    play(world, "uninstall", recorded_uninstall_run(world))
    check_other_file_kept(world)
    for name in (APP_FILE, ICON_FILE):
        expect(not os.path.lexists(os.path.join(world.folder, name)), "%s was not removed" % name)
    expect(not os.path.lexists(os.path.join(world.desktop, SHORTCUT)), "the shortcut was not removed")
    expect(read_record() is None, "the record was not removed")


def uninstall_without_record(world):
    world.put(APP_FILE, world.app_image)
    world.put(ICON_FILE, world.icon_image)
    world.put(OTHER_FILE, b"progress\r\n")
    play(world, "uninstall", [
        Output(FIRST_PROMPT), Keys("N"),
        Output(UNINSTALL_BANNER + "Can't open registry!\n" + FOLDER_PROMPT),
        Keys("y"), Cancel(), Keys("y"), Pick(FOLDER),
        Output(confirmation("You installed ZORP2.2 at:", world.folder_path)), typed("ok"),
        Output("Start to uninstall!\n"
               "can't delete registry file!\n"
               + UNINSTALL_CLOSING),
        Keys("z"),
    ])
    check_other_file_kept(world)
    for name in (APP_FILE, ICON_FILE):
        expect(not os.path.lexists(os.path.join(world.folder, name)), "%s was not removed" % name)
    expect(read_record() is None, "a record appeared")


def exit_at_confirmation(world):
    play(world, "install-exit", install_run(world, word="exit"))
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


CASES = {
    "install_then_uninstall": install_then_uninstall,
    "uninstall_without_record": uninstall_without_record,
    "exit_at_confirmation": exit_at_confirmation,
    "n_at_folder_prompt": n_at_folder_prompt,
    "other_keys_ignored": other_keys_ignored,
}


SKIPPED = 77  # what CTest is told counts as skipped


class Skip(Exception):
    """A case that cannot be shown on this machine or this Wine, and why."""


def main(cases=CASES, description=__doc__):
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--list", action="store_true", help="print the case names")
    parser.add_argument("--case", choices=sorted(cases))
    parser.add_argument("--installer")
    parser.add_argument("--driver")
    parser.add_argument("--app-payload")
    parser.add_argument("--icon-payload")
    parser.add_argument("--work-dir")
    args = parser.parse_args()
    if args.list:
        print(";".join(cases))
        return 0
    missing = [name for name in ("case", "installer", "driver", "app_payload", "icon_payload", "work_dir")
               if getattr(args, name) is None]
    if missing:
        parser.error("missing: " + ", ".join("--" + name.replace("_", "-") for name in missing))
    # The cases empty the desktop and change the registry: only ever those of
    # the throw-away Wine that with-wine.sh made.
    sandbox = os.environ.get("ZORP_WINE_SANDBOX")
    if not sandbox or not all(os.environ.get(name, "").startswith(sandbox + os.sep)
                              for name in ("HOME", "WINEPREFIX")) or not os.environ.get("DISPLAY"):
        print("no throw-away Wine set up; run the Windows tests through\n"
              "  tests/wine/with-wine.sh ctest --preset windows", file=sys.stderr)
        return 2
    os.makedirs(args.work_dir, exist_ok=True)
    try:
        world = World(args)
        world.reset()
        cases[args.case](world)
    except Skip as skip:
        print("%s: SKIPPED: %s" % (args.case, skip))
        return SKIPPED
    except Failure as failure:
        print("%s: FAILED: %s" % (args.case, failure))
        return 1
    print("%s: passed" % args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
