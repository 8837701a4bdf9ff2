#pragma once
// What each backend (backends/posix, backends/win32) provides to the portable sources.
#include <cstddef>
#include <span>
#include <string_view>

#include "platform/error.hpp"
#include "platform/shared_memory.hpp"
#include "support/result.hpp"

namespace platform::detail {

// Opens an existing mapping read-only and maps min(its size, wanted) bytes (wanted 0: all).
support::Result<NativeMapping, Error> open_mapping_readonly(std::string_view name, std::size_t wanted);
// Creates (or opens) a read-write mapping of `size` bytes.
support::Result<NativeMapping, Error> create_mapping(std::string_view name, std::size_t size);
// Gives `mapping` (created by create_mapping) a new size, keeping the contents. On failure `mapping`
// keeps its old size where the backend can (win32 may lose it when it cannot reopen the section).
support::Result<void, Error> resize_mapping(std::string_view name, NativeMapping& mapping, std::size_t size);
// Copies up to out.size() bytes from `offset` of the mapping as it is now; the count copied (short
// when the mapping now ends sooner). Never touches memory past the mapping's current end.
support::Result<std::size_t, Error> read_mapping(const NativeMapping& mapping, std::size_t offset,
                                                 std::span<std::byte> out);
// Unmaps the view, then closes the handle. Leaves `mapping` empty.
void release_mapping(NativeMapping& mapping) noexcept;
// release_mapping, then removes the name where names outlive their handles (POSIX).
void release_created_mapping(std::string_view name, NativeMapping& mapping) noexcept;

}  // namespace platform::detail
