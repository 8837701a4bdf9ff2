#pragma once
// Test support for the plug-in core: buffers as real named shared memory, a scripted environment
// (clock, thread id) and an outside writer of the input buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "gamelink/lmu.hpp"
#include "lmu_plugin/plugin_core.hpp"
#include "platform/shared_memory.hpp"

namespace lmu_plugin::testing {

inline std::string unique_prefix() {
  static std::atomic<int> counter{0};
  return "rt_plug_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_";
}

// An empty folder of this test's own (process ids repeat across a long test run, so a name made from
// them alone may find an earlier run's files).
inline std::filesystem::path fresh_folder() {
  const auto folder = std::filesystem::path(::testing::TempDir()) /
                      (unique_prefix() + std::to_string(std::random_device{}()));
  std::filesystem::remove_all(folder);
  return folder;
}

// Maps the buffers as named shared memory; `sizes` overrides a buffer's size (a mapping that
// already existed with another size).
class ShmHost final : public BufferHost {
 public:
  explicit ShmHost(std::string prefix) : prefix_(std::move(prefix)) {}
  std::span<std::byte> map(lmu::Buffer buffer) override {
    const auto size = sizes.contains(buffer) ? sizes[buffer] : lmu::buffer_info(buffer).size;
    auto writer = platform::SharedMemoryWriter::create(lmu::mapping_name(buffer, prefix_), size);
    if (!writer) {
      return {};
    }
    auto [it, added] = writers_.insert_or_assign(buffer, std::move(*writer));
    return it->second.bytes();
  }
  void release(lmu::Buffer buffer) override {
    writers_.erase(buffer);
    released.push_back(buffer);
  }
  [[nodiscard]] bool mapped(lmu::Buffer buffer) const { return writers_.contains(buffer); }
  [[nodiscard]] const std::string& prefix() const { return prefix_; }

  std::map<lmu::Buffer, std::size_t> sizes;
  std::vector<lmu::Buffer> released;  // in release order

 private:
  std::string prefix_;
  std::map<lmu::Buffer, platform::SharedMemoryWriter> writers_;
};

// A clock that moves only when told: local time 12:00:00.000 plus the tick.
class ScriptedEnvironment final : public Environment {
 public:
  LocalTime local_time() override {
    const auto t = tick;
    return {12 + static_cast<int>(t / 3'600'000), static_cast<int>(t / 60'000 % 60),
            static_cast<int>(t / 1'000 % 60), static_cast<int>(t % 1'000)};
  }
  std::uint64_t tick_ms() override { return tick; }
  std::uint32_t thread_id() override { return 0x1a2b; }
  std::uint64_t tick = 20'000;
};

// An outside program writing requests into an input buffer under the writer protocol.
template <class T>
void write_request(const std::string& prefix, lmu::Buffer buffer, const T& request) {
  auto writer = platform::SharedMemoryWriter::create(lmu::mapping_name(buffer, prefix), sizeof(T));
  ASSERT_TRUE(writer.has_value());
  auto bytes = writer->bytes();
  gamelink::lmu_begin_update(bytes);
  std::memcpy(bytes.data() + sizeof(lmu::VersionBlock), reinterpret_cast<const std::byte*>(&request) + 8,
              sizeof(T) - 8);
  gamelink::lmu_end_update(bytes);
}

// A consistent copy of a published buffer.
template <class T>
T read_buffer(const std::string& prefix, lmu::Buffer buffer) {
  T out{};
  auto view = platform::open_shared_memory_readonly(lmu::mapping_name(buffer, prefix));
  EXPECT_TRUE(view.has_value());
  if (view) {
    std::memcpy(&out, view->bytes().data(), sizeof(T));
  }
  return out;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline game::CustomVariable variable(std::string_view caption, std::int32_t value) {
  game::CustomVariable v{};
  std::memcpy(v.caption.data(), caption.data(), caption.size());
  v.current_setting = value;
  return v;
}

}  // namespace lmu_plugin::testing
