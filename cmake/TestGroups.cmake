# fw_discover_test_groups(target [GROUP_SIZE n] [FILTER gtest-filter] [DISCOVERY_TIMEOUT s]
#                         [LABELS label...] [ENVIRONMENT var=value] [TIMEOUT s] [COST c])
# Like gtest_discover_tests in its PRE_TEST mode, but registers the program's
# tests in groups of up to GROUP_SIZE tests of one suite, one process each
# (cmake/test-groups.py says why). A group holds a single test under the
# test's own name; FILTER picks the tests (a GoogleTest filter). TIMEOUT is
# each test's limit (FW_TEST_TIMEOUT by default), held by the program's
# watchdog; the group's CTest limit, twice that, only backs it up. Each
# group's outcome goes to <build>/test-results (cmake/test-summary.py).

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(FW_TEST_GROUPS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/test-groups.py)
set(FW_TEST_GROUP_RUNNER ${CMAKE_CURRENT_LIST_DIR}/run-test-group.py)
# The interpreter itself, not a launcher in front of it (a version
# manager's shim can take seconds to start on a busy machine), for the
# listing and for the runner that starts every group.
execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable)"
  OUTPUT_VARIABLE FW_TEST_PYTHON OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT EXISTS "${FW_TEST_PYTHON}")
  set(FW_TEST_PYTHON ${Python3_EXECUTABLE})
endif()

function(fw_discover_test_groups target)
  cmake_parse_arguments(G "" "GROUP_SIZE;FILTER;DISCOVERY_TIMEOUT;ENVIRONMENT;TIMEOUT;COST" "LABELS" ${ARGN})
  if(NOT G_GROUP_SIZE)
    set(G_GROUP_SIZE 1)
  endif()
  if(NOT G_DISCOVERY_TIMEOUT)
    set(G_DISCOVERY_TIMEOUT 60)
  endif()
  get_property(counter TARGET ${target} PROPERTY FW_TEST_GROUPS_COUNTER)
  if(NOT counter)
    set(counter 0)
  endif()
  math(EXPR counter "${counter} + 1")
  set_property(TARGET ${target} PROPERTY FW_TEST_GROUPS_COUNTER ${counter})

  set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}_groups${counter}")
  set(command "\"${FW_TEST_PYTHON}\" \"${FW_TEST_GROUPS_SCRIPT}\" --executable \"$<TARGET_FILE:${target}>\"")
  string(APPEND command " --out \"${base}_tests.cmake\" --working-directory \"${CMAKE_CURRENT_BINARY_DIR}\"")
  string(APPEND command " --python \"${FW_TEST_PYTHON}\" --runner \"${FW_TEST_GROUP_RUNNER}\"")
  string(APPEND command " --results \"${CMAKE_BINARY_DIR}/test-results\"")
  string(APPEND command " --group-size ${G_GROUP_SIZE} --discovery-timeout ${G_DISCOVERY_TIMEOUT}")
  if(G_FILTER)
    string(APPEND command " \"--filter=${G_FILTER}\"")
  endif()
  if(NOT G_TIMEOUT)
    set(G_TIMEOUT ${FW_TEST_TIMEOUT})
  endif()
  string(APPEND command " --timeout-per-test ${G_TIMEOUT}")
  foreach(property LABELS ENVIRONMENT COST)
    if(G_${property})
      string(APPEND command " \"--property=${property}=${G_${property}}\"")
    endif()
  endforeach()

  string(CONCAT content
    "if(EXISTS \"$<TARGET_FILE:${target}>\")\n"
    "  if(NOT EXISTS \"${base}_tests.cmake\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"$<TARGET_FILE:${target}>\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"${FW_TEST_GROUPS_SCRIPT}\" OR\n"
    "     NOT \"${base}_tests.cmake\" IS_NEWER_THAN \"\${CMAKE_CURRENT_LIST_FILE}\")\n"
    "    execute_process(COMMAND ${command} RESULT_VARIABLE result)\n"
    "    if(NOT result EQUAL 0)\n"
    "      message(FATAL_ERROR \"The tests of ${target} could not be listed\")\n"
    "    endif()\n"
    "  endif()\n"
    "  include(\"${base}_tests.cmake\")\n"
    "else()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
    "endif()\n")
  file(GENERATE OUTPUT "${base}_include.cmake" CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${base}_include.cmake")
endfunction()
