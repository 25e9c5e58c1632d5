"""What the Python end-to-end suites share: the dialogue's texts and the
transcripts of whole runs (dialogue), the snapshot of a folder tree and its
comparison (tree), the shortcut reader (lnk) and the end of a process that
outlived its run (process).

A suite is a folder of tests/ with test_*.py modules holding parametrized
tables of cases (ids are the CTest names' tails); it takes the options it
needs of --installer, --app-payload, --icon-payload, --driver and
--work-dir and the fixtures installer, payload, driver and work_dir from
tests/conftest.py (and options of its own from its conftest.py), imports
its own modules as <folder>.<module>, and is registered with CTest by
zorp_pytest_cases (pytest.cmake) in a CMakeLists.txt."""
