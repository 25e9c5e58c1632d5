"""What every suite shares: the executables and payload inputs under test,
given on the command line; the exit status CTest reads as "skipped"; the
slow cases started first; and a file that says how many cases have ended."""
import os
from dataclasses import dataclass

import pytest

# Plain asserts in the shared helpers report their values as in the tests.
pytest.register_assert_rewrite("harness", "native", "wine")


def pytest_addoption(parser):
    group = parser.getgroup("zorp", "the installer under test")
    group.addoption("--installer", help="the installer executable")
    group.addoption("--app-payload", help="the application input file the installer embeds")
    group.addoption("--icon-payload", help="the icon input file the installer embeds")
    group.addoption("--driver", help="the Win32 driver that plays the user under Wine")
    group.addoption("--freeze", help="the freeze rig that holds a program's main thread (tests/harness/freeze.c)")
    group.addoption("--work-dir", help="where a case keeps its logs and pictures (default: a temporary folder)")
    group.addoption("--skipped-status", type=int, metavar="N",
                    help="the exit status when every case that ran was skipped, or none was selected "
                         "(CTest's SKIP_RETURN_CODE)")
    group.addoption("--progress-file", metavar="FILE",
                    help="kept as 'ended total', the cases ended and selected, while the run goes")


def in_workers_controller(config):
    """Whether this is the process that reports the run: pytest-xdist's
    controller, or pytest alone (not one of the workers)."""
    return not hasattr(config, "workerinput")


def pytest_collection_modifyitems(items):
    # A slow case started last would run alone long after the rest.
    items.sort(key=lambda item: item.get_closest_marker("slow") is None)


class Progress:
    def __init__(self, path):
        self.path, self.ended, self.total = path, 0, 0

    def write(self):
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        with open(self.path + ".new", "w") as f:
            f.write(f"{self.ended} {self.total}\n")
        os.replace(self.path + ".new", self.path)

    def pytest_collection_finish(self, session):
        self.total = len(session.items)
        self.write()

    @pytest.hookimpl(optionalhook=True)
    def pytest_xdist_node_collection_finished(self, node, ids):
        self.total = len(ids)
        self.write()

    def pytest_runtest_logfinish(self):
        self.ended += 1
        self.write()


def pytest_configure(config):
    path = config.getoption("progress_file")
    if path and in_workers_controller(config):
        config.pluginmanager.register(Progress(os.path.abspath(path)), "zorp-progress")


def pytest_sessionfinish(session, exitstatus):
    wanted = session.config.getoption("skipped_status")
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if wanted is None or reporter is None or not in_workers_controller(session.config):
        return
    if exitstatus == pytest.ExitCode.NO_TESTS_COLLECTED or (
            exitstatus == pytest.ExitCode.OK and reporter.stats.get("skipped") and not reporter.stats.get("passed")):
        session.exitstatus = wanted


def given_file(config, option):
    value = config.getoption(option)
    if not value:
        pytest.fail(f"--{option.replace('_', '-')} is needed", pytrace=False)
    path = os.path.abspath(value)  # the runs start in folders of their own
    if not os.path.isfile(path):
        pytest.fail(f"--{option.replace('_', '-')}: no file {path}", pytrace=False)
    return path


@dataclass
class Payload:
    """The two input files the installer embeds, and their bytes."""
    app: str
    icon: str
    app_image: bytes
    icon_image: bytes


@pytest.fixture(scope="session")
def installer(pytestconfig):
    return given_file(pytestconfig, "installer")


@pytest.fixture(scope="session")
def driver(pytestconfig):
    return given_file(pytestconfig, "driver")


@pytest.fixture(scope="session")
def freeze_rig(pytestconfig):
    return given_file(pytestconfig, "freeze")


@pytest.fixture(scope="session")
def payload(pytestconfig):
    app, icon = given_file(pytestconfig, "app_payload"), given_file(pytestconfig, "icon_payload")
    with open(app, "rb") as f:
        app_image = f.read()
    with open(icon, "rb") as f:
        icon_image = f.read()
    return Payload(app, icon, app_image, icon_image)


@pytest.fixture
def work_dir(pytestconfig, request, tmp_path):
    """A folder of the case's own for its logs and pictures, kept after the
    run: under --work-dir when given, named after the case."""
    base = pytestconfig.getoption("work_dir")
    if not base:
        return str(tmp_path)
    folder = os.path.join(os.path.abspath(base), request.node.callspec.id if hasattr(request.node, "callspec")
                          else request.node.name)
    os.makedirs(folder, exist_ok=True)
    return folder
