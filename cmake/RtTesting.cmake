# Test helpers: GoogleTest from the system natively, from Debian's sources in the Windows stage.
if(NOT RT_BUILD_TESTS)
  return()
endif()
enable_testing()

if(CMAKE_CROSSCOMPILING)
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL)
    # GoogleTest 1.11+ defines the GTest:: aliases itself; older sources do not.
    foreach(gtest_lib gtest gtest_main gmock)
      if(NOT TARGET GTest::${gtest_lib})
        add_library(GTest::${gtest_lib} ALIAS ${gtest_lib})
      endif()
    endforeach()
  endif()
else()
  find_package(GTest QUIET)
  rt_require_package(GTest_FOUND "libgtest-dev libgmock-dev")
endif()
include(GoogleTest)

# One precompiled header for every test program: GoogleTest, GoogleMock, nlohmann-json and the
# standard headers most tests include are parsed once per build instead of once per test source.
# The programs reuse it (same compiler options in one build tree). In the Windows stage it begins
# with the tests' POSIX environment header, which they otherwise force-include.
option(RT_TEST_PCH "Build the test programs with a shared precompiled header" ON)
if(RT_TEST_PCH)
  find_package(nlohmann_json 3 QUIET)
  rt_require_package(nlohmann_json_FOUND nlohmann-json3-dev)
  add_executable(rt_test_pch ${CMAKE_CURRENT_LIST_DIR}/testing/test_pch.cpp)
  target_link_libraries(rt_test_pch PRIVATE GTest::gmock GTest::gtest_main nlohmann_json::nlohmann_json rt_warnings)
  set(rt_test_pch_windows_env "")
  if(RT_WINDOWS_STAGE)
    set(rt_test_pch_windows_env "${PROJECT_SOURCE_DIR}/cmake/windows/test_posix_env.hpp")
  endif()
  target_precompile_headers(rt_test_pch PRIVATE ${rt_test_pch_windows_env}
    <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> ${rt_pch_std_headers})
  # The options every user of a shared header compiles with (cmake/RtCompiler.cmake).
  set(rt_test_pch_options ${rt_pch_options})
  target_compile_options(rt_test_pch PRIVATE ${rt_test_pch_options})
endif()

# RT_UNIT_TESTS OFF: the programs labelled only `unit` are not built by default and not registered.
# scripts/test's dev stage uses it: those programs run in the sanitizer stage (and the Windows stage),
# built once there instead of twice.
option(RT_UNIT_TESTS "Build and register the unit-test programs" ON)

# rt_test(NAME name SOURCES ... LIBS ... LABELS unit|integration|audio|gui|windows|ui [TIMEOUT s]
#         [LOCK resource])   LOCK: a ctest RESOURCE_LOCK its cases hold (e.g. a fixed port)
# Natively each GoogleTest case becomes its own ctest test; under Wine the executable is one test,
# since discovering cases would start a Wine process per case.
function(rt_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if("unit" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY RT_UNIT_TEST_TARGETS ${T_NAME})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main rt_warnings)
  if(RT_TEST_PCH)
    target_precompile_headers(${T_NAME} REUSE_FROM rt_test_pch)
    target_compile_options(${T_NAME} PRIVATE ${rt_test_pch_options})
  endif()
  if(NOT RT_UNIT_TESTS AND T_LABELS STREQUAL "unit")
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
    return()
  endif()
  if(RT_WINDOWS_STAGE AND T_NAME IN_LIST RT_WINDOWS_PENDING_TESTS)
    set_target_properties(${T_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)  # cmake/windows/pending-tests.cmake
    return()
  endif()
  if(RT_WINDOWS_STAGE AND NOT RT_TEST_PCH)
    target_compile_options(${T_NAME} PRIVATE -include ${PROJECT_SOURCE_DIR}/cmake/windows/test_posix_env.hpp)
  endif()
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    # The Documents folder is one registry value of the whole Wine prefix: tests that move it, and
    # programs that resolve it, take turns.
    set(lock "")
    if("rt::platform_testing_folders" IN_LIST T_LIBS)
      set(lock RESOURCE_LOCK wine_documents)
    endif()
    set_tests_properties(${T_NAME} PROPERTIES LABELS "windows;${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${lock})
  else()
    # Each audio test runs its own sound server and capture in real time: run them one at a time so
    # they do not starve each other of CPU on a small machine.
    set(lock "")
    if("audio" IN_LIST T_LABELS)
      set(lock RESOURCE_LOCK sound_server)
    elseif(T_LOCK)
      set(lock RESOURCE_LOCK ${T_LOCK})
    endif()
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST NO_PRETTY_VALUES NO_PRETTY_TYPES DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${lock})
  endif()
endfunction()

# unit_tests: builds just the programs of the unit-labelled tests (the sanitizer stage runs only those).
function(rt_add_unit_tests_target)
  get_property(targets GLOBAL PROPERTY RT_UNIT_TEST_TARGETS)
  add_custom_target(unit_tests)
  if(targets)
    add_dependencies(unit_tests ${targets})
  endif()
endfunction()
