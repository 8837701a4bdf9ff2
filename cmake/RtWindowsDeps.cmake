# Dependencies of the Windows stage. Debian builds none of the header-only libraries for MinGW, so
# their headers are taken from the host's include folder: each gets a folder of its own under the
# build tree (the host's /usr/include as a whole would shadow the MinGW C library) and a small package
# config, so the libraries' ordinary find_package calls find them. zlib is libz-mingw-w64-dev's.
set(rt_win_deps ${CMAKE_BINARY_DIR}/_windows_deps)

# rt_windows_header_package(PACKAGE TARGET HEADERS... [DEFINES ...] [LINK ...]): a package from /usr/include
# (LINK: the project's own library that compiles its implementation).
function(rt_windows_header_package package target)
  cmake_parse_arguments(P "" "" "HEADERS;DEFINES;LINK" ${ARGN})
  set(include_dir ${rt_win_deps}/${package}/include)
  file(MAKE_DIRECTORY ${include_dir})
  foreach(header IN LISTS P_HEADERS)
    if(NOT EXISTS /usr/include/${header})
      message(FATAL_ERROR "Missing /usr/include/${header}: scripts/setup-deps installs the Debian package")
    endif()
    if(NOT EXISTS ${include_dir}/${header})
      file(CREATE_LINK /usr/include/${header} ${include_dir}/${header} SYMBOLIC)
    endif()
  endforeach()
  file(WRITE ${rt_win_deps}/${package}/${package}Config.cmake
       "if(NOT TARGET ${target})\n"
       "  add_library(${target} INTERFACE IMPORTED)\n"
       "  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES \"${include_dir}\"\n"
       "                        INTERFACE_COMPILE_DEFINITIONS \"${P_DEFINES}\"\n"
       "                        INTERFACE_LINK_LIBRARIES \"${P_LINK}\")\n"
       "endif()\n")
  # Debian's packages meet every version the project asks for.
  file(WRITE ${rt_win_deps}/${package}/${package}ConfigVersion.cmake
       "set(PACKAGE_VERSION \"\${PACKAGE_FIND_VERSION}\")\n"
       "set(PACKAGE_VERSION_COMPATIBLE TRUE)\nset(PACKAGE_VERSION_EXACT TRUE)\n")
  set(${package}_DIR ${rt_win_deps}/${package} CACHE PATH "" FORCE)
endfunction()

rt_windows_header_package(nlohmann_json nlohmann_json::nlohmann_json HEADERS nlohmann)
rt_windows_header_package(fmt fmt::fmt HEADERS fmt DEFINES FMT_HEADER_ONLY)
# Debian's spdlog uses the external fmt. Its implementation is compiled once, in rt_windows_spdlog
# (windows/spdlog_compiled.cpp), not in every unit that logs: header-only, each such unit took several
# times longer to compile.
rt_windows_header_package(spdlog spdlog::spdlog HEADERS spdlog fmt DEFINES FMT_HEADER_ONLY SPDLOG_COMPILED_LIB
                          LINK rt_windows_spdlog)
add_library(rt_windows_spdlog STATIC ${CMAKE_CURRENT_LIST_DIR}/windows/spdlog_compiled.cpp)
target_include_directories(rt_windows_spdlog SYSTEM PUBLIC ${rt_win_deps}/spdlog/include)
target_compile_definitions(rt_windows_spdlog PUBLIC FMT_HEADER_ONLY SPDLOG_COMPILED_LIB)
set_target_properties(rt_windows_spdlog PROPERTIES UNITY_BUILD OFF)
rt_windows_header_package(CLI11 CLI11::CLI11 HEADERS CLI)
rt_windows_header_package(tomlplusplus tomlplusplus::tomlplusplus HEADERS toml++)

set(ZLIB_USE_STATIC_LIBS ON)

# The MinGW C library declares the POSIX re-entrant time functions (localtime_r, gmtime_r) only on
# request; they wrap its localtime_s and gmtime_s.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
