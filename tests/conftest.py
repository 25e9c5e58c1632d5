"""What every suite shares: the executables and payload inputs under test,
given on the command line, and the exit status CTest reads as "skipped"."""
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
                    help="the exit status when every case that ran was skipped (CTest's SKIP_RETURN_CODE)")


def pytest_sessionfinish(session, exitstatus):
    wanted = session.config.getoption("skipped_status")
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if wanted is None or exitstatus != pytest.ExitCode.OK or reporter is None:
        return
    if reporter.stats.get("skipped") and not reporter.stats.get("passed"):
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
