# Precompiled headers. Each set is compiled once, in a small object library
# of its own, and the targets that use it take it from there (REUSE_FROM):
#   fw_pch_tests         the test framework and Qt Core, for the test programs
#   fw_pch_widgets       Qt Widgets, for the window libraries
#   fw_pch_widget_tests  both, for the window tests
# A header set is only reused by targets compiled with the same options
# (gcc quietly parses the headers again otherwise), so each donor links what
# every user of it links too. The libraries below the windows have none:
# few of their files include Qt, and the recovery engine includes none.
#
# Off by default when a compiler launcher is set: ccache does not cache a
# compile that uses a precompiled header unless told to be sloppy about it.

if(CMAKE_CXX_COMPILER_LAUNCHER)
  set(fw_pch_default OFF)
else()
  set(fw_pch_default ON)
endif()
option(FW_PCH "Precompiled headers for the test programs and the window libraries" ${fw_pch_default})

set(fw_pch_std <algorithm> <chrono> <filesystem> <functional> <map> <memory> <mutex> <optional> <string>
  <thread> <vector>)
set(fw_pch_qt_core <QtCore/QCoreApplication> <QtCore/QObject> <QtCore/QString> <QtCore/QStringList>)
set(fw_pch_qt_widgets <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QDialog> <QtWidgets/QLabel>
  <QtWidgets/QPushButton> <QtWidgets/QLineEdit> <QtWidgets/QCheckBox> <QtWidgets/QComboBox>
  <QtWidgets/QLayout> <QtWidgets/QTreeWidget>)
set(fw_pch_gtest <gtest/gtest.h> <gmock/gmock.h>)

# A donor compiles one empty file: CMake makes a target's header set only for
# the languages of its sources.
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/fw_pch_donor.cpp CONTENT "// Compiled with the precompiled headers only.\n")

function(fw_add_pch_donor name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${CMAKE_BINARY_DIR}/fw_pch_donor.cpp)
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
endfunction()

if(FW_PCH)
  fw_add_pch_donor(fw_pch_widgets HEADERS ${fw_pch_std} ${fw_pch_qt_core} ${fw_pch_qt_widgets} LIBS Qt6::Widgets)
  if(FW_BUILD_TESTS)
    fw_add_pch_donor(fw_pch_tests HEADERS ${fw_pch_std} ${fw_pch_gtest} ${fw_pch_qt_core}
      LIBS GTest::gtest GTest::gmock Qt6::Core)
    fw_add_pch_donor(fw_pch_widget_tests HEADERS ${fw_pch_std} ${fw_pch_gtest} ${fw_pch_qt_core} ${fw_pch_qt_widgets}
      LIBS GTest::gtest GTest::gmock Qt6::Widgets)
  endif()
endif()

# fw_use_pch(target donor): the target compiles with the donor's headers.
function(fw_use_pch target donor)
  if(FW_PCH)
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()
