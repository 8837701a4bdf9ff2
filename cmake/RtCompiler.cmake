# Compiler settings shared by every target of the project.
find_program(RT_CCACHE ccache)
if(RT_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  # The cache takes the test programs' precompiled header only with this sloppiness.
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${RT_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# Debug information of the Debug and RelWithDebInfo builds. "lines" (-g1: function names and line
# tables) is enough for backtraces and the sanitizers' symbolized reports and compiles about a third
# faster than "full" (-g, what a debugger needs to show local variables); "none" leaves it out.
set(RT_DEBUG_INFO full CACHE STRING "Debug information: full (-g), lines (-g1) or none (-g0)")
set_property(CACHE RT_DEBUG_INFO PROPERTY STRINGS full lines none)
if(NOT RT_DEBUG_INFO MATCHES "^(full|lines|none)$")
  message(FATAL_ERROR "RT_DEBUG_INFO must be full, lines or none, not '${RT_DEBUG_INFO}'")
endif()
if(NOT RT_DEBUG_INFO STREQUAL "full")
  set(rt_g_level -g1)
  if(RT_DEBUG_INFO STREQUAL "none")
    set(rt_g_level -g0)
  endif()
  foreach(lang C CXX)
    foreach(config DEBUG RELWITHDEBINFO)
      string(REGEX REPLACE "(^| )-g( |$)" "\\1${rt_g_level}\\2" CMAKE_${lang}_FLAGS_${config} "${CMAKE_${lang}_FLAGS_${config}}")
    endforeach()
  endforeach()
endif()

# Unity (jumbo) builds: each target's sources are compiled a batch at a time as one translation unit,
# so the headers they share are parsed once per batch, not once per file. For cold builds (CI); an
# incremental build after a one-file edit recompiles the whole batch, so it is off by default.
# Sources with their own compile options (e.g. the vector paths' -mavx2) are compiled on their own;
# a source that cannot share a unit (file-local names clash) sets SKIP_UNITY_BUILD_INCLUSION.
option(RT_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(RT_UNITY_BATCH_SIZE 8 CACHE STRING "Sources per unity translation unit")
if(RT_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${RT_UNITY_BATCH_SIZE})
endif()

add_library(rt_warnings INTERFACE)
target_compile_options(rt_warnings INTERFACE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
# GCC 12 reports a false use-after-free inside libstdc++'s std::stop_token copy when a jthread body
# takes its token by value; the sanitizer builds catch real ones at run time.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(rt_warnings INTERFACE -Wno-use-after-free)
endif()
if(RT_WERROR)
  target_compile_options(rt_warnings INTERFACE -Werror)
endif()

# Sanitizers come from the preset (RT_SANITIZE=address,undefined or thread).
set(RT_SANITIZE "" CACHE STRING "Sanitizers to build with (address,undefined | thread)")
if(RT_SANITIZE)
  add_compile_options(-fsanitize=${RT_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${RT_SANITIZE})
  if(RT_SANITIZE MATCHES "undefined")
    # The Le Mans Ultimate plug-in records keep the game's 4-byte packing, so their double arrays sit
    # at 4-byte offsets; x86-64 loads them unaligned by design. Every other check stays on.
    add_compile_options(-fno-sanitize=alignment)
  endif()
  if(RT_SANITIZE MATCHES "thread")
    # GCC warns that the thread sanitizer does not model standalone fences (the plug-in buffers'
    # version counters use one); the tests that race those buffers run in the other stages.
    add_compile_options(-Wno-tsan)
  endif()
endif()

# rt_library(NAME ...): a project library with the warnings applied.
function(rt_target_defaults target)
  target_link_libraries(${target} PRIVATE rt_warnings)
  set_property(GLOBAL APPEND PROPERTY RT_PCH_TARGETS ${target})
endfunction()

# Precompiled headers of the libraries and programs: the standard headers, and for the targets that
# log (and so see spdlog, fmt and nlohmann-json through rt::support) those libraries' headers too, are
# parsed once per build tree instead of once per translation unit. A precompiled header is taken
# only when the user's code-model flags (-fPIC for libraries, -fPIE for programs) and the macros the
# headers test (the packages' definitions, _REENTRANT) are those it was built with, so each such set
# has one holder target that the others reuse. Only system headers go in: editing a project header
# never rebuilds them.
# On by default with clang, which reads from the header only what a unit uses, and in Debug builds,
# where parsing is a larger share of the work: both save 7-9% of a cold build's CPU. GCC maps its whole
# header (80-130 MB) into every unit, which at -O2 cost about what the header saved and at -O1 more,
# so the optimised GCC builds go without.
set(rt_pch_default OFF)
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(rt_pch_default ON)
endif()
option(RT_PCH "Build the libraries and programs with shared precompiled headers" ${rt_pch_default})
set(rt_pch_dir ${CMAKE_CURRENT_LIST_DIR}/pch)
set(rt_pch_std_headers <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <span> <sstream> <string> <string_view> <thread> <variant>
  <vector>)
set(rt_pch_logging_packages nlohmann_json::nlohmann_json spdlog::spdlog fmt::fmt)
set(rt_pch_logging_headers <nlohmann/json.hpp> <spdlog/spdlog.h> <fmt/format.h>)
# Every user of a header compiles as it was compiled: -pthread defines _REENTRANT, which some targets
# get from their libraries and the others not.
set(rt_pch_options -pthread)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_LAUNCHER)
  # So the compiler cache hashes the precompiled header itself when it preprocesses.
  list(APPEND rt_pch_options -fpch-preprocess)
endif()
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  # Clang records the headers' modification times in the precompiled header and refuses it when
  # they differ, as they do in another clone whose header the compiler cache hands out.
  list(APPEND rt_pch_options "SHELL:-Xclang -fno-pch-timestamp")
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # Behind the header GCC 12 inlines std::string differently and then reports false bounds,
  # overflow and overread errors in libstdc++'s string copies (MinGW's wmemcpy too); the sanitizers
  # check the real accesses.
  list(APPEND rt_pch_options -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
endif()

# rt_pch_links(TARGET WANTED OUT): whether TARGET links WANTED, directly or through its libraries.
function(rt_pch_links target wanted out)
  set(queue ${target})
  set(seen "")
  while(queue)
    list(POP_FRONT queue current)
    # The packages' imported targets are seen only in the folders that find them: compare names.
    if(current STREQUAL wanted)
      set(${out} ON PARENT_SCOPE)
      return()
    endif()
    if(current IN_LIST seen OR NOT TARGET ${current})
      continue()
    endif()
    list(APPEND seen ${current})
    get_target_property(aliased ${current} ALIASED_TARGET)
    if(aliased)
      list(APPEND queue ${aliased})
      continue()
    endif()
    set(libs "")
    get_target_property(imported ${current} IMPORTED)
    get_target_property(type ${current} TYPE)
    if(NOT imported AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(direct ${current} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(interface ${current} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libs ${interface})
    endif()
    foreach(lib IN LISTS libs)
      string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
      if(NOT lib MATCHES "^\\$<")
        list(APPEND queue ${lib})
      endif()
    endforeach()
  endwhile()
  set(${out} OFF PARENT_SCOPE)
endfunction()

# rt_pch_holder(NAME KIND LOGGING): the target holding one precompiled header (KIND: library or
# program), created on first use.
function(rt_pch_holder name kind logging)
  if(TARGET ${name})
    return()
  endif()
  if(kind STREQUAL "program")
    add_executable(${name} ${rt_pch_dir}/pch_program.cpp)
  else()
    add_library(${name} STATIC ${rt_pch_dir}/pch_library.cpp)
  endif()
  set(headers ${rt_pch_std_headers})
  if(logging)
    find_package(nlohmann_json 3 REQUIRED)
    find_package(spdlog REQUIRED)
    find_package(fmt REQUIRED)
    target_link_libraries(${name} PRIVATE ${rt_pch_logging_packages})
    list(APPEND headers ${rt_pch_logging_headers})
  endif()
  target_link_libraries(${name} PRIVATE rt_warnings)
  target_precompile_headers(${name} PRIVATE ${headers})
  target_compile_options(${name} PRIVATE ${rt_pch_options})
endfunction()

# Runs once the whole project is configured (every target's libraries known): gives each target
# registered by rt_target_defaults the header of its kind.
function(rt_pch_finish)
  get_property(targets GLOBAL PROPERTY RT_PCH_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    # Without position-independent options of their own (MinGW) programs compile as libraries do.
    set(kind library)
    if(type STREQUAL "EXECUTABLE" AND NOT "${CMAKE_CXX_COMPILE_OPTIONS_PIE}" STREQUAL "${CMAKE_CXX_COMPILE_OPTIONS_PIC}")
      set(kind program)
    endif()
    set(logging ON)
    foreach(package IN LISTS rt_pch_logging_packages)
      rt_pch_links(${target} ${package} links)
      if(NOT links)
        set(logging OFF)
      endif()
    endforeach()
    set(holder rt_pch_${kind})
    if(logging)
      string(APPEND holder _logging)
    endif()
    rt_pch_holder(${holder} ${kind} ${logging})
    target_precompile_headers(${target} REUSE_FROM ${holder})
    target_compile_options(${target} PRIVATE ${rt_pch_options})
  endforeach()
endfunction()
if(RT_PCH)
  cmake_language(DEFER CALL rt_pch_finish)
endif()

# A dependency that is missing fails configure with the package and the script that installs it.
function(rt_require_package found package)
  if(NOT ${found})
    message(FATAL_ERROR "Missing dependency: install the Debian package '${package}' (scripts/setup-deps installs everything).")
  endif()
endfunction()
