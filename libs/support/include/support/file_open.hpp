#pragma once
// Opening files by path with the C library, keeping every character of the path: on Windows the
// path's wide native string is used (a narrow one goes through the ANSI code page and loses
// characters outside it, as in a user's Documents folder).
#include <cstdio>
#include <filesystem>

namespace support {

// std::fopen with `mode` ("rb", "ab", "wb", ...). Null with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates `path` for binary writing, exclusively: fails with errno EEXIST when it exists, so an
// existing file is never truncated. Null with errno set on failure.
std::FILE* create_new_file(const std::filesystem::path& path);

}  // namespace support
