# rt_web_ui(DIR <ui folder> OUTPUT_VAR <var> DEPENDS_VAR <var> [TEST_PREFIX <name>])
# Builds a web UI (Vite) into the build tree whenever its sources change, and sets OUTPUT_VAR to the
# folder to embed and DEPENDS_VAR to what a consumer must depend on. The build needs the UI's
# node_modules (scripts/setup-deps runs `npm ci`); without them a committed build output
# (<ui>/dist/generic) is used when present, otherwise OUTPUT_VAR is left empty.
# With TEST_PREFIX and tests on, registers <prefix>_unit (type check + Vitest) and <prefix>_pages.<file>
# (the built UI against the mock core in Chromium, one test per group of three files of tests/pages,
# named by its files), label `ui`.
function(rt_web_ui)
  cmake_parse_arguments(W "" "DIR;OUTPUT_VAR;DEPENDS_VAR;TEST_PREFIX;VARIANT" "" ${ARGN})
  if(NOT W_VARIANT)
    set(W_VARIANT generic)
  endif()
  find_program(RT_NODE node)
  set(vite ${W_DIR}/node_modules/vite/bin/vite.js)
  if(NOT RT_NODE OR NOT EXISTS ${vite})
    if(EXISTS ${W_DIR}/dist/${W_VARIANT}/index.html)
      message(STATUS "Web UI ${W_DIR}: no node_modules; embedding its last build (run scripts/setup-deps to build it)")
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${W_DIR}/dist/${W_VARIANT}/*)
      set(${W_OUTPUT_VAR} ${W_DIR}/dist/${W_VARIANT} PARENT_SCOPE)
      set(${W_DEPENDS_VAR} ${files} PARENT_SCOPE)
    else()
      message(STATUS "Web UI ${W_DIR}: no node_modules and no build (run scripts/setup-deps)")
      set(${W_OUTPUT_VAR} "" PARENT_SCOPE)
    endif()
    return()
  endif()

  get_filename_component(name ${W_DIR} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/web-ui/${W_VARIANT})
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/web-ui.stamp)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${W_DIR}/src/* ${W_DIR}/public/*)
  list(APPEND sources ${W_DIR}/index.html ${W_DIR}/vite.config.ts ${W_DIR}/package-lock.json)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${RT_NODE} ${vite} build --logLevel warn --outDir ${out} --emptyOutDir
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    WORKING_DIRECTORY ${W_DIR}
    DEPENDS ${sources}
    COMMENT "Building the web UI (${W_DIR})"
    VERBATIM)
  set(${W_OUTPUT_VAR} ${out} PARENT_SCOPE)
  set(${W_DEPENDS_VAR} ${stamp} PARENT_SCOPE)

  if(RT_BUILD_TESTS AND W_TEST_PREFIX AND NOT CMAKE_CROSSCOMPILING)
    set(vitest ${W_DIR}/node_modules/vitest/vitest.mjs)
    set(tsc ${W_DIR}/node_modules/typescript/bin/tsc)
    add_test(NAME ${W_TEST_PREFIX}_unit
             COMMAND sh -c "\"$0\" \"$1\" --noEmit -p . && \"$0\" \"$2\" run --config vitest.config.ts"
                     ${RT_NODE} ${tsc} ${vitest}
             WORKING_DIRECTORY ${W_DIR})
    set_tests_properties(${W_TEST_PREFIX}_unit PROPERTIES LABELS ui TIMEOUT 300)
    # The page-test files in groups of three, one test per group: each test pays once for Node,
    # Vitest, a page server and Chromium (a second or two of CPU each), and every file still opens
    # its own browser context. The files of a group run one after another; some advance a page clock
    # that also runs in real time, so a test keeps two processors and is not crowded further.
    file(GLOB page_tests CONFIGURE_DEPENDS ${W_DIR}/tests/pages/*.test.ts)
    list(SORT page_tests)
    list(LENGTH page_tests page_count)
    set(group_size 3)
    set(first 0)
    while(first LESS page_count)
      list(SUBLIST page_tests ${first} ${group_size} group)
      set(group_names "")
      set(group_files "")
      foreach(page_test IN LISTS group)
        get_filename_component(page_name ${page_test} NAME)
        string(REGEX REPLACE "\\.test\\.ts$" "" page_name ${page_name})
        list(APPEND group_names ${page_name})
        list(APPEND group_files tests/pages/${page_name}.test.ts)
      endforeach()
      list(JOIN group_names "," group_name)
      add_test(NAME ${W_TEST_PREFIX}_pages.${group_name}
               COMMAND ${RT_NODE} ${vitest} run --config vitest.pages.config.ts ${group_files}
               WORKING_DIRECTORY ${W_DIR})
      set_tests_properties(${W_TEST_PREFIX}_pages.${group_name} PROPERTIES LABELS ui TIMEOUT 300 PROCESSORS 2
                           ENVIRONMENT "RT_UI_DIST=${out}")
      math(EXPR first "${first} + ${group_size}")
    endwhile()
  endif()
endfunction()
