#pragma once
// The Windows side of the plug-in core: page-file mappings, the game process's clock and thread ids,
// and reads of the game's own memory that fail instead of faulting (MinGW has no structured exception
// handling, so every read goes through ReadProcessMemory on our own process).
#include <windows.h>

#include <array>
#include <filesystem>
#include <string>

#include "lmu_plugin/direct_memory.hpp"
#include "lmu_plugin/log.hpp"
#include "lmu_plugin/plugin_core.hpp"

namespace lmu_plugin::win32 {

class Win32Environment final : public Environment {
 public:
  LocalTime local_time() override;
  std::uint64_t tick_ms() override;
  std::uint32_t thread_id() override;
};

class Win32GameMemory final : public GameMemory {
 public:
  std::optional<Image> image() override;
  bool read(std::uintptr_t address, std::span<std::byte> out) override;
};

class Win32BufferHost final : public BufferHost {
 public:
  Win32BufferHost() = default;
  Win32BufferHost(const Win32BufferHost&) = delete;
  Win32BufferHost& operator=(const Win32BufferHost&) = delete;
  ~Win32BufferHost() override;

  // Set once the core exists: the settings decide the names, the log takes the failures.
  void attach(const Settings& settings, Log& log) {
    settings_ = &settings;
    log_ = &log;
  }

  std::span<std::byte> map(gamelink::lmu::Buffer buffer) override;
  void release(gamelink::lmu::Buffer buffer) override;

 private:
  struct Mapped {
    HANDLE handle = nullptr;
    void* view = nullptr;
  };
  // The Windows error trace of a failed call. `code` is read right after the call, before its failure
  // line: writing a line (the log file's first open included) changes the thread's last error.
  void trace_error(Where where, DWORD code);

  const Settings* settings_ = nullptr;
  Log* log_ = nullptr;
  std::array<Mapped, gamelink::lmu::kBufferCount> mapped_{};
};

// The game's working folder (logs, custom variables).
std::filesystem::path current_directory();

}  // namespace lmu_plugin::win32
