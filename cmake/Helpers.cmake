# fw_add_test(NAME name SOURCES ... LIBS ... [WIDGETS] [LABELS ...])
# One GoogleTest executable per library under test. Logic tests link the
# QCoreApplication main; WIDGETS links the offscreen QApplication main.
function(fw_add_test)
  cmake_parse_arguments(T "WIDGETS" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_WIDGETS)
    target_link_libraries(${T_NAME} PRIVATE fw_test_main_widgets)
  else()
    target_link_libraries(${T_NAME} PRIVATE fw_test_main_core)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "FW_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()
