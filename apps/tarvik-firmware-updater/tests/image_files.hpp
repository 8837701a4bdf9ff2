/*
 * Builds synthetic firmware images from an ImageSpec and writes them into a randomly named
 * temporary folder that is deleted along with its owner. image_bytes fills a buffer with a byte
 * pattern, then stamps a fixed four-byte marker and the spec's flags, version and target at fixed
 * offsets. TempFolder::write stores a buffer under a name relative to the folder.
 */
#pragma once
// Firmware image files for the updater's tests, written into a private temporary folder.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace updater::testing {

struct ImageSpec {
  std::uint8_t flags = 0x02;  // MCU, main
  std::uint8_t major = 3, minor = 2, build = 0;
  std::uint8_t target = 7;
  std::size_t size = 1100;  // 3 groups of 512 bytes
};

// Offsets up to 15 are written without a size check, so spec.size must be at least 16.
inline std::vector<std::uint8_t> image_bytes(const ImageSpec& spec) {
  std::vector<std::uint8_t> bytes(spec.size);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Keeps the low eight bits of i*7+3, so byte 40 is 283 mod 256 = 27 and neighbouring bytes
    // differ.
    bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  const std::uint8_t magic[4] = {0xFE, 0xCA, 0xAD, 0xDE};
  for (int i = 0; i < 4; ++i) {
    bytes[static_cast<std::size_t>(i)] = magic[i];
  }
  bytes[8] = spec.flags;
  bytes[12] = spec.major;
  bytes[13] = spec.minor;
  bytes[14] = spec.build;
  bytes[15] = spec.target;
  return bytes;
}

class TempFolder {
 public:
  TempFolder() {
    std::random_device random;
    do {
      path_ = std::filesystem::temp_directory_path() / ("updater-test-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~TempFolder() {
    // This overload reports failure through the error_code, so the destructor does not throw.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

  std::filesystem::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
    const auto file = path_ / name;
    // Creates intermediate folders, so a name like sub/x.bin works.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace updater::testing
