# One CTest test per case of a pytest suite, so that the cases run in
# parallel, fail one by one, and `ctest -R` and `-L` pick them as any test.
#
#   zorp_pytest_cases(SUITE file PREFIX name LABELS label...
#                     [MARK_LABELS mark...] [SLOW_COST seconds] [ARGS arg...]
#                     [PROPERTIES prop value...])
#
# The cases are listed from the suite at configure time (pytest
# --collect-only); an edit of a module beside the suite (the suite itself,
# its conftest, the modules it imports) or a new one there configures again.
# Each test is named PREFIX and the case's parameter id, carries LABELS and
# each mark of MARK_LABELS that the case has, and runs pytest on that case
# alone with ARGS. A case that is skipped ends with status 77, which CTest
# counts as skipped. A case marked `slow` gets the COST SLOW_COST: a run
# with no times of its own yet (a clean build) starts the costliest tests
# first, and a long case started last would leave the rest of the machine
# idle while it alone runs to its end.
#
# The cases' pytest runs are forked from one pytest started for the CTest run
# (pytest_server.py, CTest fixture "pytest_server"); each case's command asks
# it for its run and stands for it, and runs pytest itself when it gets no
# answer. The imported modules are compiled once for the run, in the build
# tree, also where the environment asks Python to write no bytecode (which
# would have each case compile the suite again).
#
# The interpreter is Debian's (/usr/bin/python3, with python3-pytest) when
# there is one, as the build's (ZORP_DEBIAN_PYTHON, found by the top-level
# CMakeLists): the first python3 on PATH may lack Debian's modules.
if(ZORP_DEBIAN_PYTHON)
  set(ZORP_PYTEST_PYTHON "${ZORP_DEBIAN_PYTHON}")
else()
  find_program(ZORP_PYTEST_PYTHON NAMES python3 REQUIRED)
endif()
set(ZORP_PYTEST_ROOT "${CMAKE_CURRENT_LIST_DIR}/..")
get_filename_component(ZORP_PYTEST_ROOT "${ZORP_PYTEST_ROOT}" ABSOLUTE)

function(zorp_pytest_collect out)
  execute_process(
    COMMAND "${ZORP_PYTEST_PYTHON}" -m pytest -c "${ZORP_PYTEST_ROOT}/pytest.ini" --rootdir "${ZORP_PYTEST_ROOT}"
      --collect-only -q ${ARGN}
    WORKING_DIRECTORY "${ZORP_PYTEST_ROOT}"
    OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  # 5: no case has the mark asked for.
  if(NOT status EQUAL 0 AND NOT status EQUAL 5)
    message(FATAL_ERROR "pytest could not list the cases (${ZORP_PYTEST_PYTHON} -m pytest ${ARGN}; "
      "tools/deps.sh installs python3-pytest):\n${listing}${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(ids)
  foreach(line IN LISTS lines)
    if(line MATCHES "::")
      list(APPEND ids "${line}")
    endif()
  endforeach()
  set(${out} "${ids}" PARENT_SCOPE)
endfunction()

function(zorp_pytest_server)
  get_property(defined GLOBAL PROPERTY ZORP_PYTEST_SERVER_DIR SET)
  if(defined)
    return()
  endif()
  set(dir "${CMAKE_BINARY_DIR}/pytest-server")
  set_property(GLOBAL PROPERTY ZORP_PYTEST_SERVER_DIR "${dir}")
  add_test(NAME pytest_server.start COMMAND "${ZORP_PYTEST_PYTHON}" "${ZORP_PYTEST_ROOT}/harness/pytest_server.py" start "${dir}")
  add_test(NAME pytest_server.stop COMMAND "${ZORP_PYTEST_PYTHON}" "${ZORP_PYTEST_ROOT}/harness/pytest_server.py" stop "${dir}")
  set_tests_properties(pytest_server.start PROPERTIES FIXTURES_SETUP pytest_server TIMEOUT 60)
  set_tests_properties(pytest_server.stop PROPERTIES FIXTURES_CLEANUP pytest_server TIMEOUT 60)
endfunction()

function(zorp_pytest_cases)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "SUITE;PREFIX;SLOW_COST" "LABELS;MARK_LABELS;ARGS;PROPERTIES")
  get_filename_component(suite "${arg_SUITE}" ABSOLUTE)
  get_filename_component(suite_dir "${suite}" DIRECTORY)
  # The suite's cases may be named in the modules beside it that it imports.
  file(GLOB suite_modules CONFIGURE_DEPENDS "${suite_dir}/*.py")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${suite_modules} "${ZORP_PYTEST_ROOT}/conftest.py" "${ZORP_PYTEST_ROOT}/pytest.ini")
  zorp_pytest_collect(cases "${suite}")
  if(NOT cases)
    message(FATAL_ERROR "no cases found in ${suite}")
  endif()
  foreach(mark IN LISTS arg_MARK_LABELS)
    zorp_pytest_collect(marked_${mark} "${suite}" -m "${mark}")
  endforeach()
  set(slow_cases)
  if(DEFINED arg_SLOW_COST)
    zorp_pytest_collect(slow_cases "${suite}" -m slow)
  endif()
  zorp_pytest_server()
  get_property(server_dir GLOBAL PROPERTY ZORP_PYTEST_SERVER_DIR)
  foreach(case IN LISTS cases)
    if(NOT case MATCHES "\\[(.*)\\]$")
      message(FATAL_ERROR "the case ${case} of ${suite} is not one of a parametrized table")
    endif()
    set(name "${arg_PREFIX}${CMAKE_MATCH_1}")
    set(labels ${arg_LABELS})
    foreach(mark IN LISTS arg_MARK_LABELS)
      if(case IN_LIST marked_${mark})
        list(APPEND labels "${mark}")
      endif()
    endforeach()
    add_test(NAME "${name}"
      COMMAND "${ZORP_PYTEST_PYTHON}" -I -S "${ZORP_PYTEST_ROOT}/harness/pytest_server.py" run "${server_dir}"
        -c "${ZORP_PYTEST_ROOT}/pytest.ini" --rootdir "${ZORP_PYTEST_ROOT}"
        "${ZORP_PYTEST_ROOT}/${case}" --skipped-status 77 ${arg_ARGS})
    set_tests_properties("${name}" PROPERTIES LABELS "${labels}" SKIP_RETURN_CODE 77
      FIXTURES_REQUIRED pytest_server
      ENVIRONMENT_MODIFICATION "PYTHONDONTWRITEBYTECODE=unset:;PYTHONPYCACHEPREFIX=set:${CMAKE_BINARY_DIR}/pycache"
      ${arg_PROPERTIES})
    if(case IN_LIST slow_cases)
      set_tests_properties("${name}" PROPERTIES COST "${arg_SLOW_COST}")
    endif()
  endforeach()
endfunction()
