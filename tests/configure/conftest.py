"""The build's own cases configure the project in folders of their own with
the cmake given (--cmake, `cmake` on PATH by default)."""


def pytest_addoption(parser):
    parser.getgroup("zorp").addoption("--cmake", default="cmake", help="the cmake that configures the project")
