# <windows.h> settings for every target of the Windows build alike: Windows 10 API level, no min/max
# macros and none of the rarely used headers (winsock.h, ole2.h, ...). Set once for the whole tree,
# so files compiled together in one unity batch see the same declarations.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
