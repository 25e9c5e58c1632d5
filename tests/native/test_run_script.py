"""./run.sh, the quick start's way into the installer, in a copy of the tree
as a fresh clone has it: a run on a built tree starts the installer without
configuring, building or looking at packages; what changed since the last
build is built first, and a build that failed is tried again; while it
builds, how far it is goes to the terminal, and standard output stays the
installer's alone; the installer runs in the user's current folder.

Each case plays its runs of ./run.sh in order on one copy of the tree, under
a fresh pseudo-terminal (standard input and error) with standard output in a
pipe. Programs of the same names ahead of the real ones on PATH note each
call of cmake and make and each package asked of dpkg-query. In most cases
the cmake noted stands in for CMake: it writes a build folder and "builds" by
printing CMake's lines and copying the installer under test into it. One case
builds with CMake itself, to show the real build's lines read."""
import os
import re
import select
import shutil
import subprocess
import time
from dataclasses import dataclass, field
from typing import Callable, List

import pytest

from harness import process
from native.cases import (CHECK_AGAIN, DIALOG_TITLE, FIRST_PROMPT, FOLDER_PROMPT, NO_RECORD, UNINSTALL_BANNER,
                          UNINSTALL_HEADING, dialog_shown, slug)
from native.terminal import TIMEOUT, edited_by_the_terminal, read_ready, take_terminal

SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_TIMEOUT = 900.0  # seconds for a whole build on a busy machine; a guard against a hang
# A case builds a copy of the tree: its limit is a build's, not the suites' 300 s.
pytestmark = pytest.mark.timeout(BUILD_TIMEOUT)
LOG = "build/run-build.log"
RUN_PACKAGES = ["cmake", "make", "g++"]

# Ahead of the real program of its name on PATH: notes the call, then runs
# the real one; where ZORP_FAKE_CMAKE is set, cmake stands in for CMake and
# dpkg-query finds every package installed.
NOTING_PROGRAM = r"""#!/bin/sh
name=$(basename "$0")
here=$(dirname "$0")
if [ "$name" = dpkg-query ]; then
  for last in "$@"; do :; done
  echo "dpkg-query $last" >>"$ZORP_CALLS"
  if [ -n "${ZORP_FAKE_CMAKE:-}" ]; then printf 'install ok installed'; exit 0; fi
else
  echo "$name $*" >>"$ZORP_CALLS"
fi
if [ "$name" = cmake ] && [ -n "${ZORP_FAKE_CMAKE:-}" ]; then
  case "$1" in
    --preset)
      # cmake --preset native -B <folder> -D...
      mkdir -p "$4"
      printf 'ZORP_APP_PAYLOAD:FILEPATH=%s\nZORP_ICON_PAYLOAD:FILEPATH=%s\n' \
        "$PWD/payload/ZORP2.2.exe" "$PWD/payload/HI.ico" >"$4/CMakeCache.txt"
      echo "all:" >"$4/Makefile"
      exit 0 ;;
    --build)
      echo "[  4%] Built target zorp_payload"
      echo "[ 56%] Built target zorp_core"
      if grep -q "does not compile" installer/main.cpp; then
        echo "installer/main.cpp:1:2: error: #error does not compile"
        exit 2
      fi
      echo "[ 96%] Building CXX object installer/CMakeFiles/zorp_installer.dir/main.cpp.o"
      echo "[100%] Linking CXX executable ../ZORP2.2INS"
      cp "$ZORP_FAKE_CMAKE" "$2/ZORP2.2INS"
      echo "[100%] Built target zorp_installer"
      exit 0 ;;
  esac
  exit 1
fi
PATH=${PATH#"$here:"} exec "$name" "$@"
"""

PROGRESS = (rb"run\.sh: building the installer in build/run"
            rb"(\r\x1b\[Krun\.sh: building the installer in build/run: \d+%)*")
BUILT = (rb"(run\.sh: configuring the build in build/run\r\n)?" + PROGRESS
         + rb"\r\x1b\[Krun\.sh: building the installer in build/run: 100%\r\n")


@dataclass
class Tree:
    root: str  # the copy of the tree
    calls: str  # the file the noting programs write to
    env: dict
    elsewhere: str  # a folder of the user's outside the tree

    def path(self, name):
        return os.path.join(self.root, name)

    def noted(self):
        with open(self.calls) as f:
            lines = f.read().splitlines()
        os.truncate(self.calls, 0)
        return lines


@dataclass
class Run:
    """One run of ./run.sh: what is done to the tree first, and what the run
    must do: "none" (start the installer at once), "build", "configure and
    build", or "fail" (a build that fails)."""
    change: str
    before: Callable[[Tree], None]
    does: str
    from_elsewhere: bool = False  # started in a folder outside the tree, where the folder "." is chosen


@dataclass
class Case:
    name: str
    runs: List[Run]
    real_cmake: bool = False
    marks: list = field(default_factory=list)


def unchanged(tree):
    pass


def touch(name):
    def change(tree):
        os.utime(tree.path(name))
    return change


def append(name, text):
    def change(tree):
        with open(tree.path(name), "a") as f:
            f.write(text)
    return change


def remove(name):
    def change(tree):
        os.unlink(tree.path(name))
    return change


def rename(name, new_name):
    def change(tree):
        os.rename(tree.path(name), tree.path(new_name))
    return change


def payload_outside(tree):
    """The build folder's cache names an icon outside the tree."""
    icon = os.path.join(tree.elsewhere, "HI.ico")
    shutil.copyfile(tree.path("payload/HI.ico"), icon)
    cache = tree.path("build/run/CMakeCache.txt")
    with open(cache) as f:
        text = f.read()
    with open(cache, "w") as f:
        f.write(re.sub(r"(?m)^ZORP_ICON_PAYLOAD:FILEPATH=.*$", "ZORP_ICON_PAYLOAD:FILEPATH=" + icon, text))


def touch_outside_payload(tree):
    os.utime(os.path.join(tree.elsewhere, "HI.ico"))


def broken(tree):
    append("installer/main.cpp", "\n#error does not compile\n")(tree)


def mended(tree):
    with open(tree.path("installer/main.cpp")) as f:
        text = f.read()
    with open(tree.path("installer/main.cpp"), "w") as f:
        f.write(text.replace("\n#error does not compile\n", ""))


FRESH = Run("a fresh clone", unchanged, "configure and build")
CASES = [
    Case("built and unchanged", [FRESH, Run("nothing", unchanged, "none"), Run("nothing", unchanged, "none")]),
    Case("started from another folder", [FRESH, Run("nothing", unchanged, "none", from_elsewhere=True)]),
    Case("a source edited", [FRESH, Run("a source edited", touch("installer/folder.cpp"), "build"),
                             Run("nothing", unchanged, "none")]),
    Case("a build file edited", [FRESH, Run("CMakeLists.txt edited", touch("installer/CMakeLists.txt"), "build")]),
    Case("a payload edited", [FRESH, Run("the icon edited", touch("payload/HI.ico"), "build")]),
    Case("a file renamed", [FRESH, Run("a header renamed", rename("installer/folder.h", "installer/folder.hpp"),
                                       "build")]),
    Case("a payload outside the tree", [FRESH, Run("an icon outside named", payload_outside, "build"),
                                        Run("nothing", unchanged, "none"),
                                        Run("the icon outside edited", touch_outside_payload, "build")]),
    Case("the installer removed", [FRESH, Run("the installer removed", remove("build/run/ZORP2.2INS"), "build")]),
    Case("the configuration removed", [FRESH, Run("nothing but the build folder's Makefile removed",
                                                  remove("build/run/Makefile"), "none"),
                                       Run("a source edited", touch("installer/folder.cpp"), "configure and build")]),
    Case("a failed build", [FRESH, Run("a source that does not compile", broken, "fail"),
                            Run("nothing", unchanged, "fail"), Run("the source mended", mended, "build"),
                            Run("nothing", unchanged, "none")]),
    Case("built by CMake itself", [FRESH, Run("nothing", unchanged, "none"),
                                   Run("a source edited", append("installer/main.cpp", "\n// edited\n"), "build"),
                                   Run("a source that does not compile", broken, "fail")],
         real_cmake=True, marks=[pytest.mark.slow]),
]


@pytest.fixture
def tree(tmp_path, installer, request):
    case = request.node.callspec.params["case"]
    root = str(tmp_path / "tree")
    shutil.copytree(SOURCE_TREE, root, symlinks=True,
                    ignore=lambda folder, names: [n for n in names if folder == SOURCE_TREE and n in ("build", ".git")
                                                  or n == "__pycache__"])
    noting = tmp_path / "noting"
    noting.mkdir()
    for name in ("cmake", "make", "dpkg-query"):
        (noting / name).write_text(NOTING_PROGRAM)
        (noting / name).chmod(0o755)
    home = tmp_path / "home"
    elsewhere = tmp_path / "elsewhere"
    for folder in (home, elsewhere):
        folder.mkdir()
    calls = str(tmp_path / "calls")
    open(calls, "w").close()
    env = {"PATH": f"{noting}:{os.environ.get('PATH', '/usr/bin:/bin')}", "HOME": str(home),
           "XDG_CONFIG_HOME": str(home / "config"), "XDG_DESKTOP_DIR": str(home / "Desktop"), "ZORP_CALLS": calls}
    if not case.real_cmake:
        env["ZORP_FAKE_CMAKE"] = installer
    return Tree(root, calls, env, os.path.realpath(elsewhere))


def play(tree, run):
    """./run.sh under a fresh pseudo-terminal; the dialogue answered up to
    its end at the folder prompt: N there, or with the folder "." chosen
    and "exit" at its confirmation. Gives the exit status, standard output
    and the terminal's text."""
    master, slave = os.openpty()
    slave_name = os.ttyname(slave)
    out_read, out_write = os.pipe()
    started = subprocess.Popen([os.path.join(tree.root, "run.sh")], stdin=slave, stdout=out_write, stderr=slave,
                               env=tree.env, cwd=tree.elsewhere if run.from_elsewhere else tree.root,
                               preexec_fn=lambda: take_terminal(slave_name))
    os.close(out_write)
    output = {out_read: b"", master: b""}
    open_sources = [out_read, master]
    if run.from_elsewhere:
        answers = [(out_read, FIRST_PROMPT, b"n"), (out_read, FOLDER_PROMPT, b"y"), (master, DIALOG_TITLE, b".\r"),
                   (out_read, CHECK_AGAIN, b"exit\r")]
    else:
        answers = [(out_read, FIRST_PROMPT, b"n"), (out_read, FOLDER_PROMPT, b"n")]
    deadline = time.monotonic() + BUILD_TIMEOUT
    try:
        while out_read in open_sources or started.poll() is None:
            assert time.monotonic() < deadline, f"timed out; so far {output!r}"
            for fd, data in read_ready(open_sources, 0.05).items():
                if data:
                    output[fd] += data
                else:
                    open_sources.remove(fd)
            if answers and answers[0][1] in output[answers[0][0]]:
                os.write(master, answers.pop(0)[2])
                deadline = time.monotonic() + TIMEOUT
        # What the installer wrote last may still be on its way through the
        # terminal, ahead of a mark written now.
        mark = b"@the run is over@"
        os.write(slave, mark)
        while not output[master].endswith(mark):
            ready, _, _ = select.select([master], [], [], TIMEOUT)
            assert ready, "the mark after the run's text did not reach the terminal"
            output[master] += os.read(master, 65536)
        return started.returncode, output[out_read], output[master][:-len(mark)]
    finally:
        process.stop(started)
        for fd in (master, slave, out_read):
            os.close(fd)


def check(tree, run, status, stdout, terminal):
    calls = tree.noted()
    configured = any(call.startswith("cmake --preset") for call in calls)
    built = any(call.startswith("cmake --build") for call in calls)
    packages = [call.split(" ", 1)[1] for call in calls if call.startswith("dpkg-query ")]
    dialogue = FIRST_PROMPT + UNINSTALL_BANNER + NO_RECORD + FOLDER_PROMPT
    if run.from_elsewhere:
        dialogue += UNINSTALL_HEADING + tree.elsewhere.encode() + CHECK_AGAIN
    if run.does == "none":
        assert calls == [], "ran on a built tree"
        assert status == 0, f"exit status {status}"
        assert stdout == dialogue, "standard output is not the installer's dialogue"
        wanted = dialog_shown(b".") + edited_by_the_terminal(b"exit\r")[1] if run.from_elsewhere else b""
        assert terminal == wanted, "the terminal shows more than the installer's dialog"
        return
    assert packages == RUN_PACKAGES, "the packages asked for"
    assert configured == (run.does == "configure and build"), "configured" if configured else "not configured"
    assert built, "not built"
    if run.does == "fail":
        assert status == 1, f"exit status {status}"
        assert stdout == b"", "a failed build wrote to standard output"
        assert b"does not compile" in terminal, "the build's log is not on the terminal"
        assert terminal.endswith(f"run.sh: the build failed; the log above is in {LOG}\r\n".encode()), (
            "the failure is not said last")
        return
    assert status == 0, f"exit status {status}"
    assert stdout == dialogue, "standard output is not the installer's dialogue"
    assert re.fullmatch(BUILT, terminal), "the terminal does not show the build and how far it is"


@pytest.mark.parametrize("case", [pytest.param(c, id=slug(c.name), marks=c.marks) for c in CASES])
def test_case(case, tree):
    for number, run in enumerate(case.runs, 1):
        run.before(tree)
        status, stdout, terminal = play(tree, run)
        try:
            check(tree, run, status, stdout, terminal)
        except AssertionError as failure:
            raise AssertionError(f"run {number} ({run.change}): {failure}\n  status {status}\n"
                                 f"  stdout {stdout!r}\n  terminal {terminal!r}") from None
