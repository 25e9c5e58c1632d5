"""./test.sh's own arguments: --help (or -h) says what the run does and how to
run a part, and an unknown argument says so with the same text on standard
error; neither builds, installs or runs anything.

Each case runs a copy of test.sh in a folder of its own, beside stand-ins for
the scripts and programs it starts (tools/deps.sh, tools/build.sh,
tools/lint.sh, tests/wine/with-wine.sh, cmake, ctest, dpkg-query, apt-get),
each of which notes its call."""
import os
import shutil
import subprocess
from dataclasses import dataclass

import pytest

SOURCE_TREE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOTING = '#!/bin/sh\necho "$0 $*" >>"$ZORP_CALLS"\n'
STAND_INS = ["tools/deps.sh", "tools/build.sh", "tools/lint.sh", "tests/wine/with-wine.sh"]
PROGRAMS = ["cmake", "ctest", "dpkg-query", "apt-get"]


@dataclass
class Case:
    name: str
    args: list
    status: int
    usage_on: str  # "stdout" or "stderr"
    says: bytes = b""

    def __str__(self):
        return self.name


CASES = [
    Case("help", ["--help"], 0, "stdout"),
    Case("h", ["-h"], 0, "stdout"),
    Case("unknown_option", ["--quick"], 2, "stderr", b"test.sh: unknown argument: --quick\n"),
    Case("unknown_word", ["native"], 2, "stderr", b"test.sh: unknown argument: native\n"),
]


@pytest.mark.parametrize("case", CASES, ids=str)
def test_case(case, tmp_path):
    tree = tmp_path / "tree"
    (tree / "bin").mkdir(parents=True)
    shutil.copy(os.path.join(SOURCE_TREE, "test.sh"), tree / "test.sh")
    for name in STAND_INS + ["bin/" + program for program in PROGRAMS]:
        path = tree / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(NOTING)
        path.chmod(0o755)
    calls = tmp_path / "calls"
    env = dict(os.environ, ZORP_CALLS=str(calls), PATH=f"{tree / 'bin'}:{os.environ['PATH']}")
    run = subprocess.run([str(tree / "test.sh"), *case.args], env=env, capture_output=True, timeout=60)

    assert run.returncode == case.status
    usage = run.stdout if case.usage_on == "stdout" else run.stderr
    assert usage.startswith(case.says + b"usage: ./test.sh\n")
    for part in (b"ctest --preset native -R '<regex>'", b"tests/wine/with-wine.sh ctest --preset windows",
                 b"build/windows.log", b"docs/testing.md"):
        assert part in usage
    assert (run.stderr if case.usage_on == "stdout" else run.stdout) == b""
    assert not calls.exists(), calls.read_text()
    assert not (tree / "build").exists()
