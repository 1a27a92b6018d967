# Tests of one suite run in one process, this many at a time
# (cmake/test-groups.py).
set(FW_TEST_GROUP_SIZE 16 CACHE STRING "Tests of one suite that one test process runs")
set(FW_TEST_TIMEOUT 600 CACHE STRING "Seconds a test may take before it counts as hung")
include(${CMAKE_CURRENT_LIST_DIR}/TestGroups.cmake)

# fw_add_test(NAME name SOURCES ... LIBS ... [WIDGETS | PLAIN] [NO_TSAN] [LABELS ...] [TIMEOUT seconds]
#             [LONG_TESTS filter])
# One GoogleTest executable per library under test. Logic tests link the
# QCoreApplication main; WIDGETS links the offscreen QApplication main;
# PLAIN links a main without any application object. Each compiles with the
# precompiled test headers (cmake/Pch.cmake). Under FW_TSAN the
# tests of the windows (WIDGETS, labelled ui, or under a ui folder) are made
# but neither built nor registered; the others are what target
# fw_tsan_tests builds. NO_TSAN leaves a test program out of that build too:
# only for code that starts no thread, where the tool can find nothing.
# TIMEOUT gives tests longer than ctest's --timeout, for tests that work
# through gigabytes and slow down on a busy machine: only those LONG_TESTS
# names (a GoogleTest filter) when given, every test of the program otherwise;
# the others keep the ordinary limit, so a hang there is caught as soon.
# Long tests run in a process each; the others in groups of their suite.
function(fw_add_test)
  cmake_parse_arguments(T "WIDGETS;PLAIN;NO_TSAN" "NAME;TIMEOUT;LONG_TESTS" "SOURCES;LIBS;LABELS" ${ARGN})
  set(tsanLeftOut OFF)
  if(T_WIDGETS OR "ui" IN_LIST T_LABELS OR CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/(backup|recovery)/ui(/|$)")
    set(tsanLeftOut ON)
  endif()
  if(T_NO_TSAN)
    set(tsanLeftOut ON)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(FW_TSAN AND tsanLeftOut)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
  else()
    set_property(GLOBAL APPEND PROPERTY FW_TSAN_TESTS ${T_NAME})
  endif()
  if(T_WIDGETS)
    target_link_libraries(${T_NAME} PRIVATE fw_test_main_widgets)
    fw_use_pch(${T_NAME} fw_pch_widget_tests)
  elseif(T_PLAIN)
    target_link_libraries(${T_NAME} PRIVATE fw_test_main_plain)
    fw_use_pch(${T_NAME} fw_pch_tests)
  else()
    target_link_libraries(${T_NAME} PRIVATE fw_test_main_core)
    fw_use_pch(${T_NAME} fw_pch_tests)
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(FW_TSAN AND tsanLeftOut)
    return()
  endif()
  set(properties LABELS ${T_LABELS} ENVIRONMENT "FW_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  # Listing a large sanitized test program can take seconds on a busy machine.
  set(discovery DISCOVERY_TIMEOUT 60)
  if(T_TIMEOUT AND T_LONG_TESTS)
    fw_discover_test_groups(${T_NAME} ${discovery} GROUP_SIZE ${FW_TEST_GROUP_SIZE} FILTER "-${T_LONG_TESTS}"
      ${properties})
    # One process each, started first.
    fw_discover_test_groups(${T_NAME} ${discovery} FILTER "${T_LONG_TESTS}" ${properties} TIMEOUT ${T_TIMEOUT}
      COST 1000)
  elseif(T_TIMEOUT)
    fw_discover_test_groups(${T_NAME} ${discovery} ${properties} TIMEOUT ${T_TIMEOUT} COST 1000)
  else()
    fw_discover_test_groups(${T_NAME} ${discovery} GROUP_SIZE ${FW_TEST_GROUP_SIZE} ${properties})
  endif()
endfunction()

# fw_add_fuzzer(NAME name SOURCES ... LIBS ... [CORPUS dir] [ARGS libfuzzer-flags...])
# A libFuzzer target (FW_FUZZ builds with clang). Every one is listed, with its
# saved corpus and its own flags, in <build>/fuzzers.txt for scripts/fuzz, and
# built by the `fuzzers` target.
function(fw_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS;ARGS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  if(NOT TARGET fuzzers)
    add_custom_target(fuzzers)
  endif()
  add_dependencies(fuzzers ${F_NAME})
  list(JOIN F_ARGS " " flags)
  set_property(GLOBAL APPEND PROPERTY FW_FUZZERS "$<TARGET_FILE:${F_NAME}>\t${F_CORPUS}\t${flags}")
endfunction()

# Writes the list of fuzz targets; call once after every fw_add_fuzzer.
function(fw_write_fuzzer_list)
  get_property(lines GLOBAL PROPERTY FW_FUZZERS)
  list(JOIN lines "\n" content)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzzers.txt CONTENT "${content}\n")
endfunction()

# fw_static_closure(OUT target)
# The static libraries of this project that `target` links, itself and all
# below it.
function(fw_static_closure out target)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(NOT TARGET ${item} OR item IN_LIST seen)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    get_target_property(imported ${item} IMPORTED)
    if(imported OR NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    list(APPEND seen ${item})
    get_target_property(deps ${item} INTERFACE_LINK_LIBRARIES)
    if(deps)
      foreach(dep IN LISTS deps)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
        list(APPEND queue ${dep})
      endforeach()
    endif()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# fw_link_whole(target root)
# Links every object of the static libraries below `root` (fw_static_closure)
# into `target` (a shared library), not only those it calls itself.
# Deferred to the end of the configuration, when every library is known.
function(fw_link_whole target root)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL fw_link_whole_now ${target} ${root})")
endfunction()

function(fw_link_whole_now target root)
  fw_static_closure(libs ${root})
  set(files "")
  foreach(lib IN LISTS libs)
    list(APPEND files "$<TARGET_FILE:${lib}>")
  endforeach()
  target_link_libraries(${target} PRIVATE "-Wl,--whole-archive" ${files} "-Wl,--no-whole-archive" ${libs})
  set_target_properties(${target} PROPERTIES FW_HOLDS "${libs}")
endfunction()

# fw_link_above(target shared root)
# Links into `target` the static libraries below `root` that the shared
# library `shared` does not hold already (it holds fw_static_closure of what
# it was made from): the linker would take a second copy of them from their
# archives even with the shared library before them. Deferred to the end of
# the configuration, when every library is known.
function(fw_link_above target shared root)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL fw_link_above_now ${target} ${shared} ${root})")
endfunction()

function(fw_link_above_now target shared root)
  get_target_property(held ${shared} FW_HOLDS)
  fw_static_closure(all ${root})
  set(files "")
  set(external "")
  foreach(lib IN LISTS all)
    if(lib IN_LIST held)
      continue()
    endif()
    list(APPEND files "$<TARGET_FILE:${lib}>")
    add_dependencies(${target} ${lib})
    get_target_property(deps ${lib} INTERFACE_LINK_LIBRARIES)
    if(deps)
      foreach(dep IN LISTS deps)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
        if(NOT dep IN_LIST all AND NOT dep IN_LIST held)
          list(APPEND external ${dep})
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES external)
  # An object library's objects come with the library itself; Qt also names
  # them in a generator expression, which would add them twice.
  list(FILTER external EXCLUDE REGEX "^\\$<")
  # The shared library after the archives: the linker keeps only what is
  # needed by then.
  target_link_libraries(${target} PRIVATE "-Wl,--start-group" ${files} "-Wl,--end-group" ${shared} ${external})
endfunction()

# fw_path_definitions(target NAME value [NAME value ...])
# Paths of this checkout or build for the target's code: each NAME becomes a
# macro naming a const char string. The strings are defined in one generated
# source of the target and the macros in a generated header forced into its
# files, never on the compile lines: a path there makes every file of the
# target differ between two clones, and the compiler cache would miss them all.
function(fw_path_definitions target)
  set(header "// Generated: the paths of this build, defined beside it.\n")
  set(source "// Generated: the paths of this build.\n")
  set(args ${ARGN})
  list(GET args 0 first)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_${first}_path)
  while(args)
    list(POP_FRONT args name value)
    set(symbol "fw_path_${target}_${name}")
    string(MAKE_C_IDENTIFIER "${symbol}" symbol)
    string(APPEND header "extern const char ${symbol}[];\n#define ${name} ${symbol}\n")
    string(APPEND source "extern const char ${symbol}[];\nconst char ${symbol}[] = \"${value}\";\n")
  endwhile()
  file(GENERATE OUTPUT ${out}.h CONTENT "${header}")
  file(GENERATE OUTPUT ${out}.cpp CONTENT "${source}")
  target_sources(${target} PRIVATE ${out}.cpp)
  target_compile_options(${target} PRIVATE "SHELL:-include ${out}.h")
endfunction()

# The backup program's allocator, for the program and for what runs its
# engine as the program does. A run's worker grows its heap page by page:
# glibc's per-thread heaps change their protection for every page they grow
# by, one system call each, while mimalloc takes its memory in large pieces.
# Linked first and kept although the target names none of it, so its malloc
# is the one every library calls. The sanitizers bring their own.
function(fw_link_program_allocator target)
  if(TARGET mimalloc)
    target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
  endif()
endfunction()
