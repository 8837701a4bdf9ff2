#pragma once
// Helpers of the telemetry-watch road tests: output files read as lines, lines found by marker, and
// the monotonic times the tools print ("(monotonic X ms)").
#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace watch_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The monotonic time of the first line containing `marker` (lines end in "(monotonic X ms)").
inline std::optional<double> monotonic_of(const std::vector<std::string>& lines, const std::string& marker,
                                          std::size_t from = 0) {
  static const std::regex kTime(R"(\(monotonic ([0-9.]+) ms\))");
  for (std::size_t i = from; i < lines.size(); ++i) {
    std::smatch match;
    if (lines[i].find(marker) != std::string::npos && std::regex_search(lines[i], match, kTime)) {
      return std::stod(match[1]);
    }
  }
  return std::nullopt;
}

inline std::optional<std::size_t> index_of(const std::vector<std::string>& lines, const std::string& marker,
                                           std::size_t from = 0) {
  for (std::size_t i = from; i < lines.size(); ++i) {
    if (lines[i].find(marker) != std::string::npos) {
      return i;
    }
  }
  return std::nullopt;
}

inline std::size_t count_of(const std::vector<std::string>& lines, const std::string& marker) {
  return static_cast<std::size_t>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.find(marker) != std::string::npos; }));
}

}  // namespace watch_test
