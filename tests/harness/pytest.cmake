# One CTest test per pytest file, whose cases run in parallel in pytest
# itself (pytest-xdist):
#
#   zorp_pytest_cases(SUITE file LABELS label... [WORKERS n]
#                     [ARGS arg...] [PROPERTIES prop value...])
#
# The test is named after the file's folder and the file, without "test_"
# (tests/native/test_faults.py: native.faults), carries LABELS, and runs
# pytest on the file with ARGS and `-n WORKERS` (4 by default); CTest counts
# it as WORKERS of its -j (PROCESSORS), so that a suite of many workers is
# not started beside as many others. In a file labelled `wine`, each worker
# holds a Wine slot instead (RESOURCE_GROUPS "WORKERS,wine:1"): worker gwN
# takes the slot of CTest's resource group N (tests/wine/conftest.py).
# pytest-timeout ends a case at its limit (tests/pytest.ini, or a case's
# `timeout` mark); CTest's own TIMEOUT is a guard over the whole file. The
# cases are found when the test runs, not when CMake configures: a new case
# needs no configure.
#
# The test ends with status 77, which CTest counts as skipped, when every
# case it ran was skipped or none was selected (pytest -k). Each run writes
# pytest's JUnit report, build/<preset>/pytest/<name>.xml, from which
# ./test.sh counts the cases, and <name>.progress, "done total", as the
# cases end. PYTEST_ADDOPTS passes options on: `-k <case>` runs one case.
#
# The PREFIX, MARK_LABELS and SLOW_COST of a registration made for CTest
# tests of single cases are taken and have no effect: names come from the
# file, and marks stay pytest's (`-m fault`).
#
# The interpreter is Debian's (/usr/bin/python3, with python3-pytest and its
# plugins) when there is one, as the build's (ZORP_DEBIAN_PYTHON, found by the
# top-level CMakeLists): the first python3 on PATH may lack Debian's modules.
if(ZORP_DEBIAN_PYTHON)
  set(ZORP_PYTEST_PYTHON "${ZORP_DEBIAN_PYTHON}")
else()
  find_program(ZORP_PYTEST_PYTHON NAMES python3 REQUIRED)
endif()
set(ZORP_PYTEST_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(ZORP_PYTEST_ROOT "${ZORP_PYTEST_ROOT}" ABSOLUTE)

function(zorp_pytest_cases)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SUITE;WORKERS;PREFIX;SLOW_COST" "LABELS;MARK_LABELS;ARGS;PROPERTIES")
  get_filename_component(suite "${arg_SUITE}" ABSOLUTE)
  get_filename_component(folder "${suite}" DIRECTORY)
  get_filename_component(folder "${folder}" NAME)
  get_filename_component(stem "${suite}" NAME_WE)
  if(stem MATCHES "^test_(.+)$")
    set(stem "${CMAKE_MATCH_1}")
  endif()
  set(name "${folder}.${stem}")
  if(NOT arg_WORKERS)
    set(arg_WORKERS 4)
  endif()
  set(results "${CMAKE_BINARY_DIR}/pytest")
  add_test(NAME "${name}"
    COMMAND "${ZORP_PYTEST_PYTHON}" -m pytest -c "${ZORP_PYTEST_ROOT}/pytest.ini" --rootdir "${ZORP_PYTEST_ROOT}"
      "${suite}" -n ${arg_WORKERS} --skipped-status 77
      --junitxml "${results}/${name}.xml" --progress-file "${results}/${name}.progress" ${arg_ARGS})
  set_tests_properties("${name}" PROPERTIES LABELS "${arg_LABELS}" SKIP_RETURN_CODE 77
    ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=unset:;PYTHONPYCACHEPREFIX=set:${CMAKE_BINARY_DIR}/pycache"
    ${arg_PROPERTIES})
  set_tests_properties("${name}" PROPERTIES TIMEOUT 3600)
  if("wine" IN_LIST arg_LABELS)
    set_tests_properties("${name}" PROPERTIES RESOURCE_GROUPS "${arg_WORKERS},wine:1")
  else()
    set_tests_properties("${name}" PROPERTIES PROCESSORS ${arg_WORKERS})
  endif()
endfunction()
