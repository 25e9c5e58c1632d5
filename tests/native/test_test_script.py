"""./test.sh's own arguments: --help (or -h) says what the run does and how to
run a part, and an unknown argument says so with the same text on standard
error; neither builds, installs or runs anything. Its summary counts the
cases of each Python file from the file's JUnit report.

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


# ./test.sh's summary: each Python file is one CTest test, and its cases are
# counted from its JUnit report; a file that ended without one is a failure.
CTEST_SUMMARY = "{percent}% tests passed, {failed} tests failed out of 20\n\n"


def report(name, tests, failures=0, errors=0, skipped=0, failed_ids=()):
    cases = "".join(f'<testcase classname="native.test_{name}" name="test_case[{case}]"><failure message="no"/>'
                    "</testcase>" for case in failed_ids)
    return (f'<?xml version="1.0" encoding="utf-8"?><testsuites><testsuite name="pytest" errors="{errors}" '
            f'failures="{failures}" skipped="{skipped}" tests="{tests}">{cases}</testsuite></testsuites>')


@dataclass
class SummaryCase:
    name: str
    ctest_output: str
    reports: dict
    says: str
    failed_lines: list
    status: int

    def __str__(self):
        return self.name


SUMMARY_CASES = [
    SummaryCase("cases_counted_from_a_file_s_report",
                CTEST_SUMMARY.format(percent=95, failed=1)
                + "The following tests FAILED:\n\t 12 - {preset}.faults (Failed)\n\n",
                {"faults": report("faults", 10, failures=1, errors=1, skipped=1, failed_ids=["a", "b"])},
                "26 passed, 2 failed, 1 skipped", ["native.test_faults::test_case[a]", "native.test_faults::test_case[b]"],
                1),
    SummaryCase("a_file_ended_without_its_report_is_one_failure",
                CTEST_SUMMARY.format(percent=95, failed=1)
                + "The following tests FAILED:\n\t 12 - {preset}.faults (Failed)\n\n",
                {}, "19 passed, 1 failed, 0 skipped", ["12 - native.faults (Failed)"], 1),
    SummaryCase("a_file_whose_cases_were_all_skipped",
                CTEST_SUMMARY.format(percent=100, failed=0)
                + "The following tests did not run:\n\t  7 - {preset}.names (Skipped)\n\t  8 - Other.Skipped (Skipped)\n\n",
                {"names": report("names", 3, skipped=3)}, "18 passed, 0 failed, 4 skipped", [], 0),
]

# Stands for ctest: prints the case's output and leaves its reports where
# the Python files' tests leave theirs.
CTEST = '''#!/bin/sh
preset=$2
mkdir -p "build/$preset/pytest"
for report in "$ZORP_REPORTS"/*; do
  [ -e "$report" ] && cp "$report" "build/$preset/pytest/$preset.$(basename "$report")"
done
sed "s/{preset}/$preset/g" "$ZORP_CTEST_OUTPUT"
grep -q FAILED "$ZORP_CTEST_OUTPUT" && exit 8
exit 0
'''
PASS_THROUGH = '#!/bin/sh\nwhile [ "$1" != -- ]; do shift; done\nshift\nexec "$@"\n'


@pytest.mark.parametrize("case", SUMMARY_CASES, ids=str)
def test_summary(case, tmp_path):
    tree = tmp_path / "tree"
    (tree / "bin").mkdir(parents=True)
    shutil.copy(os.path.join(SOURCE_TREE, "test.sh"), tree / "test.sh")
    for name, text in [("tools/deps.sh", "#!/bin/sh\n"), ("tools/build.sh", "#!/bin/sh\n"), ("tools/lint.sh", "#!/bin/sh\n"),
                       ("tests/wine/with-wine.sh", PASS_THROUGH), ("bin/ctest", CTEST)]:
        path = tree / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        path.chmod(0o755)
    reports = tmp_path / "reports"
    reports.mkdir()
    for name, text in case.reports.items():
        (reports / f"{name}.xml").write_text(text)
    output = tmp_path / "ctest-output"
    output.write_text(case.ctest_output)
    env = dict(os.environ, ZORP_REPORTS=str(reports), ZORP_CTEST_OUTPUT=str(output),
               PATH=f"{tree / 'bin'}:{os.environ['PATH']}")
    run = subprocess.run([str(tree / "test.sh")], cwd=tree, env=env, capture_output=True, timeout=60, text=True)

    assert run.returncode == case.status, run.stdout + run.stderr
    lines = run.stdout.splitlines()
    for suite in ("windows", "native", "sanitized"):
        assert any(line.startswith(f"  {suite}: {case.says} (build/") for line in lines), run.stdout
    summary = run.stdout[run.stdout.index("  native: "):run.stdout.index("  sanitized: ")]
    for failed in case.failed_lines:
        assert failed in summary, run.stdout
