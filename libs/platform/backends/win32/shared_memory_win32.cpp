// Shared memory on Windows: named file mappings backed by the paging file.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "backend.hpp"
#include "win32_text.hpp"

namespace platform::detail {

namespace {

constexpr std::string_view kOpen = "open shared memory";
constexpr std::string_view kCreate = "create shared memory";
constexpr std::string_view kResize = "resize shared memory";

HANDLE as_handle(std::intptr_t value) {
  return reinterpret_cast<HANDLE>(value);
}
std::intptr_t from_handle(HANDLE handle) {
  return reinterpret_cast<std::intptr_t>(handle);
}

// The size of the view at `base`: a view is one region of whole pages.
std::size_t view_size(const void* base) {
  MEMORY_BASIC_INFORMATION info{};
  if (::VirtualQuery(base, &info, sizeof(info)) == 0) {
    return 0;
  }
  return info.RegionSize;
}

Error invalid_name(std::string_view operation, std::string_view name) {
  return make_error(ErrorKind::InvalidArgument, operation, name, "not usable as an object name");
}

struct Created {
  HANDLE handle;
  std::byte* base;
  std::size_t region;
};

support::Result<Created, Error> create_view(std::string_view operation, std::string_view name,
                                            std::size_t size) {
  if (!win32::valid_object_name(name)) {
    return support::fail(invalid_name(operation, name));
  }
  if (size == 0) {
    return support::fail(make_error(ErrorKind::InvalidArgument, operation, name, "a mapping needs a size"));
  }
  const std::string text(name);
  const auto size64 = static_cast<unsigned long long>(size);
  HANDLE handle =
      ::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size64 >> 32),
                           static_cast<DWORD>(size64 & 0xFFFFFFFFULL), text.c_str());
  if (handle == nullptr) {
    return support::fail(win32::windows_error(::GetLastError(), operation, name));
  }
  void* base = ::MapViewOfFile(handle, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0);
  if (base == nullptr) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    return support::fail(win32::windows_error(code, operation, name));
  }
  const std::size_t region = view_size(base);
  // An existing mapping keeps the size it was created with: it may be too small for us.
  if (region < size) {
    ::UnmapViewOfFile(base);
    ::CloseHandle(handle);
    return support::fail(make_error(ErrorKind::System, operation, name,
                                    "the mapping already exists with " + std::to_string(region) + " bytes"));
  }
  return Created{handle, static_cast<std::byte*>(base), region};
}

}  // namespace

support::Result<NativeMapping, Error> open_mapping_readonly(std::string_view name, std::size_t wanted) {
  if (!win32::valid_object_name(name)) {
    return support::fail(invalid_name(kOpen, name));
  }
  const std::string text(name);
  HANDLE handle = ::OpenFileMappingA(FILE_MAP_READ, FALSE, text.c_str());
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) {
      return support::fail(make_error(ErrorKind::NotFound, kOpen, name, "no such mapping"));
    }
    return support::fail(win32::windows_error(code, kOpen, name));
  }
  void* base = ::MapViewOfFile(handle, FILE_MAP_READ, 0, 0, 0);
  if (base == nullptr) {
    const DWORD code = ::GetLastError();
    ::CloseHandle(handle);
    return support::fail(win32::windows_error(code, kOpen, name));
  }
  const std::size_t region = view_size(base);
  const std::size_t size = wanted == kWholeMapping ? region : std::min(region, wanted);
  return NativeMapping{static_cast<std::byte*>(base), region, size, from_handle(handle)};
}

support::Result<NativeMapping, Error> create_mapping(std::string_view name, std::size_t size) {
  auto created = create_view(kCreate, name, size);
  if (!created) {
    return support::fail(std::move(created.error()));
  }
  return NativeMapping{created->base, created->region, size, from_handle(created->handle)};
}

support::Result<void, Error> resize_mapping(std::string_view name, NativeMapping& mapping, std::size_t size) {
  if (size <= mapping.mapped_length) {
    // The section is big enough already: only the writable size changes.
    mapping.size = size;
    return {};
  }
  // A section cannot grow: drop ours and create the name anew, carrying the contents over. While
  // another process still holds the old section the name resolves to it, create_view reports it as
  // too small, and we take the old section back.
  const std::vector<std::byte> saved(mapping.base, mapping.base + mapping.size);
  const std::size_t old_size = mapping.size;
  release_mapping(mapping);
  auto created = create_view(kResize, name, size);
  if (!created) {
    if (auto previous = create_view(kResize, name, old_size)) {
      mapping = NativeMapping{previous->base, previous->region, old_size, from_handle(previous->handle)};
    }
    return support::fail(std::move(created.error()));
  }
  std::copy(saved.begin(), saved.end(), created->base);
  mapping = NativeMapping{created->base, created->region, size, from_handle(created->handle)};
  return {};
}

// A section cannot shrink under its views, so the mapped bytes stay readable.
support::Result<std::size_t, Error> read_mapping(const NativeMapping& mapping, std::size_t offset,
                                                 std::span<std::byte> out) {
  if (offset >= mapping.size) {
    return std::size_t{0};
  }
  const std::size_t count = std::min(out.size(), mapping.size - offset);
  std::copy_n(mapping.base + offset, count, out.data());
  return count;
}

void release_mapping(NativeMapping& mapping) noexcept {
  if (mapping.base != nullptr) {
    ::UnmapViewOfFile(mapping.base);
  }
  if (mapping.handle != -1 && mapping.handle != 0) {
    ::CloseHandle(as_handle(mapping.handle));
  }
  mapping = {};
}

void release_created_mapping(std::string_view /*name*/, NativeMapping& mapping) noexcept {
  // The name goes with the last handle to the section.
  release_mapping(mapping);
}

}  // namespace platform::detail
