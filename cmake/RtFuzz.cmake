# rt_fuzz_target(NAME name SOURCES ... LIBS ... [CORPUS dir])
# A libFuzzer target of one decoder of outside input (LLVMFuzzerTestOneInput in SOURCES). Built only
# by the fuzz preset (RT_FUZZ); CORPUS holds its small seed corpus in the repository.
#
# With RT_FUZZ every target is instrumented for coverage (-fsanitize=fuzzer-no-link); the target
# `fuzz_targets` builds all fuzz targets, and build/<preset>/fuzz-targets.txt lists them as
# "<name> <executable> <corpus dir>" lines for scripts/fuzz and scripts/test.
if(RT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "RT_FUZZ needs clang (the fuzz preset uses clang-19; scripts/setup-deps installs it).")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(rt_fuzz_target)
  if(NOT RT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY RT_FUZZ_TARGETS ${F_NAME})
  if(F_CORPUS)
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(TARGET ${F_NAME} PROPERTY RT_FUZZ_CORPUS ${corpus})
  endif()
endfunction()

# Runs once the whole project is configured: the aggregate target and the list of targets.
function(rt_fuzz_finish)
  get_property(targets GLOBAL PROPERTY RT_FUZZ_TARGETS)
  set(lines "")
  foreach(target IN LISTS targets)
    get_target_property(corpus ${target} RT_FUZZ_CORPUS)
    if(NOT corpus)
      set(corpus "-")
    endif()
    string(APPEND lines "${target} $<TARGET_FILE:${target}> ${corpus}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/fuzz-targets.txt CONTENT "${lines}")
  add_custom_target(fuzz_targets)
  if(targets)
    add_dependencies(fuzz_targets ${targets})
  endif()
endfunction()

if(RT_FUZZ)
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL rt_fuzz_finish)
endif()
