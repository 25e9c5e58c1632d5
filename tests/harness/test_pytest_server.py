"""The pytest server of the CTest runs (pytest_server.py): a case's command
stands for the run the server makes for it, in what it reports and however
the run or the command ends, and runs pytest itself where no server of its
owner's answers."""
import contextlib
import os
import signal
import subprocess
import sys
import time

import pytest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pytest_server.py")
WAIT = 30

SUITE = '''
import os, subprocess, time

def test_passes():
    pass

def test_fails():
    assert False, "failed as asked"

def test_where():
    with open(os.environ["REPORT"], "w") as f:
        f.write("%d|%s|%s" % (os.getpid(), os.getcwd(), os.environ["CASE"]))

def test_waits():
    helper = subprocess.Popen(["sleep", "300"], start_new_session=True)
    with open(os.environ["REPORT"], "w") as f:
        f.write("%d|%d" % (os.getpid(), helper.pid))
    time.sleep(300)
'''


class Bench:
    def __init__(self, root):
        self.root = root
        self.suite = root / "suite"
        self.suite.mkdir()
        (self.suite / "pytest.ini").write_text("[pytest]\n")
        (self.suite / "test_suite.py").write_text(SUITE)
        self.report = root / "report"
        self.directory = root / "server"

    def start(self):
        started = subprocess.run([sys.executable, SERVER, "start", str(self.directory)],
                                 capture_output=True, text=True, timeout=WAIT)
        assert "serving" in started.stdout, started.stdout + started.stderr

    def stop(self):
        subprocess.run([sys.executable, SERVER, "stop", str(self.directory)], timeout=WAIT)

    def case(self, name, **popen):
        environment = dict(os.environ, REPORT=str(self.report), CASE="the case's own")
        return subprocess.Popen(
            [sys.executable, "-I", "-S", SERVER, "run", str(self.directory), "-c", str(self.suite / "pytest.ini"),
             "-p", "no:cacheprovider", "%s::%s" % (self.suite / "test_suite.py", name)],
            cwd=self.root, env=environment, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **popen)

    def reported(self):
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.report.exists() and self.report.read_text():
                return self.report.read_text().split("|")
            time.sleep(0.05)
        pytest.fail("the case reported nothing")


def ended(pid):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/stat" % pid) as f:
                if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except FileNotFoundError:
            return True
        time.sleep(0.05)
    return False


@pytest.fixture
def bench(tmp_path):
    bench = Bench(tmp_path)
    bench.start()
    yield bench
    bench.stop()


@pytest.mark.parametrize("name, status, text", [
    pytest.param("test_passes", 0, "1 passed", id="passes"),
    pytest.param("test_fails", 1, "failed as asked", id="fails"),
    pytest.param("test_absent", 4, "not found", id="no_such_case"),
])
def test_status_and_output(bench, name, status, text):
    case = bench.case(name)
    output, _ = case.communicate(timeout=WAIT)
    assert case.returncode == status, output
    assert text in output


@pytest.mark.parametrize("server", ["served", "no_server", "folder_open_to_others"])
def test_who_runs_the_case(tmp_path, server):
    bench = Bench(tmp_path)
    if server != "no_server":
        bench.start()
    if server == "folder_open_to_others":
        os.chmod(bench.directory, 0o755)
    try:
        case = bench.case("test_where")
        output, _ = case.communicate(timeout=WAIT)
        pid, folder, value = bench.reported()
        assert case.returncode == 0, output
        assert (folder, value) == (str(tmp_path), "the case's own")
        assert (int(pid) != case.pid) == (server == "served")
    finally:
        if server == "folder_open_to_others":
            os.chmod(bench.directory, 0o700)
        bench.stop()


def interrupt(case, run, helper):
    case.send_signal(signal.SIGINT)
    output, _ = case.communicate(timeout=WAIT)
    assert case.returncode == 2 and "KeyboardInterrupt" in output, output


def run_killed_by_a_signal(case, run, helper):
    os.kill(run, signal.SIGSEGV)
    case.communicate(timeout=WAIT)
    assert case.returncode == -signal.SIGSEGV


def command_killed(case, run, helper):
    # As CTest kills a case at its timeout: the command, which is not the run's parent.
    case.kill()
    case.communicate(timeout=WAIT)
    assert ended(run), "the run outlived its command"
    assert ended(helper), "a process of the run, in a session of its own, outlived the command"


@pytest.mark.parametrize("ending", [interrupt, run_killed_by_a_signal, command_killed], ids=lambda f: f.__name__)
def test_ending(bench, ending):
    case = bench.case("test_waits")
    run, helper = (int(pid) for pid in bench.reported())
    try:
        ending(case, run, helper)
    finally:
        case.kill()
        with contextlib.suppress(ProcessLookupError):
            os.kill(helper, signal.SIGKILL)
