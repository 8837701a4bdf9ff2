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
endfunction()

# A dependency that is missing fails configure with the package and the script that installs it.
function(rt_require_package found package)
  if(NOT ${found})
    message(FATAL_ERROR "Missing dependency: install the Debian package '${package}' (scripts/setup-deps installs everything).")
  endif()
endfunction()
