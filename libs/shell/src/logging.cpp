/*
 * Turns a text log specification into per-target level rules, formats each accepted record as one
 * timestamped line, and writes it to the console and to a log file that rotates daily.
 * start_logging parses the specification, opens a LogFile when the folder can be used, and
 * installs a LogSink that asks LogSpec::enabled about every record before formatting it. LogFile
 * keeps one "_rCURRENT.log" file open. At open and at each change of local day it renames that
 * file with a timestamp, then deletes the oldest rotated files beyond keep_. Console and file
 * writes are serialized by the sink's mutex.
 */
#include "shell/logging.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <ctime>
#include <system_error>

#include "support/file_read.hpp"
#include "support/log.hpp"
#include "support/path_text.hpp"
#include "support/utf8.hpp"

namespace shell {
namespace {

// Strips only spaces and tabs from both ends. Empty or all-blank text gives an empty view, which
// the parser skips as an empty entry.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Compares case-insensitively against exactly six names, so "WARN" parses but "warning" or "err"
// give nullopt. The text "error" maps to spdlog's err level.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string lower(text);
  std::ranges::transform(lower, lower.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "off")
    return spdlog::level::off;
  if (lower == "error")
    return spdlog::level::err;
  if (lower == "warn")
    return spdlog::level::warn;
  if (lower == "info")
    return spdlog::level::info;
  if (lower == "debug")
    return spdlog::level::debug;
  if (lower == "trace")
    return spdlog::level::trace;
  return std::nullopt;
}

// Uses the reentrant POSIX call, so loggers on several threads never share a static result buffer.
std::tm local_time(std::time_t seconds) {
  std::tm parts{};
  localtime_r(&seconds, &parts);
  return parts;
}

std::tm local_time(std::chrono::system_clock::time_point when) {
  return local_time(std::chrono::system_clock::to_time_t(when));
}

// Gives a count that is equal for two instants on the same local date and differs by one between
// consecutive dates. write_line can therefore spot midnight by comparing two integers.
int local_day(std::chrono::system_clock::time_point when) {
  const auto parts = local_time(when);
  // Days from a civil date (proleptic Gregorian), enough to tell two local dates apart.
  const int year = parts.tm_year + 1900 - (parts.tm_mon < 2 ? 1 : 0);
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int month = parts.tm_mon + 1;
  // Months are shifted so that the year starts in March. March gives (153*0+2)/5 = 0, so doy =
  // tm_mday-1; January gives (153*10+2)/5 = 306. That is why January and February count in the
  // previous year above, and a leap day falls at the very end.
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + parts.tm_mday - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe;
}

// strftime returns 0 when the result and its terminator do not fit in 64 bytes, which gives an
// empty string. The formats used here are much shorter.
std::string strftime_text(const std::tm& parts, const char* format) {
  std::array<char, 64> buffer{};
  const auto size = std::strftime(buffer.data(), buffer.size(), format, &parts);
  return std::string(buffer.data(), size);
}

// A regular file, or a link to one (the rules of every file from outside).
bool is_regular_or_link_to_one(const std::filesystem::path& path) {
  // status follows links. Any error, such as a missing path, a dangling link or no access, leaves
  // a type other than regular, so the answer is false and no exception is thrown.
  std::error_code ec;
  return std::filesystem::status(path, ec).type() == std::filesystem::file_type::regular;
}

}  // namespace

// Splits at the first '/'. Everything after it, including further slashes, is a substring that
// messages must contain. The part before it is a comma list of bare levels, which cover every
// target, and "module=level" entries. Example: "warn,app::net=debug/timeout".
support::Result<LogSpec, std::string> LogSpec::parse(std::string_view text) {
  const auto fail = [&](const std::string& cause) {
    return support::fail("parse log specification (" + std::string(text) + "): " + cause);
  };
  LogSpec spec;
  std::string_view directives = text;
  if (const auto slash = text.find('/'); slash != std::string_view::npos) {
    directives = text.substr(0, slash);
    spec.filter_ = std::string(text.substr(slash + 1));
  }
  std::size_t start = 0;
  // The <= lets the segment after the last comma be read, or the whole text when there is no
  // comma. std::min turns npos into the end, and start then passes size, which ends the loop.
  // Empty text or ",," yield only empty entries and so a spec with no directives.
  while (start <= directives.size()) {
    const auto end = std::min(directives.find(',', start), directives.size());
    const auto entry = trim(directives.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) {
      continue;
    }
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) {
      const auto level = parse_level(entry);
      if (!level) {
        return fail("unknown level `" + std::string(entry) + "`");
      }
      spec.directives_.push_back(Directive{"", *level});
      continue;
    }
    const auto module = trim(entry.substr(0, equals));
    const auto level_text = trim(entry.substr(equals + 1));
    const auto level = parse_level(level_text);
    // A module that is blank after trimming, as in "=debug", is rejected even when its level is
    // valid.
    if (module.empty()) {
      return fail("missing module before `=`");
    }
    if (!level) {
      return fail("unknown level `" + std::string(level_text) + "` for module `" + std::string(module) + "`");
    }
    spec.directives_.push_back(Directive{std::string(module), *level});
  }
  // Longest module first; among equals the later entry wins (stable sort keeps order, so reverse).
  std::ranges::reverse(spec.directives_);
  // Example: "info,app=debug,app=trace" becomes [app=trace, app=debug, =info] after the reverse.
  // The sort by length keeps that order, so enabled meets app=trace first and the blanket info
  // entry last.
  std::ranges::stable_sort(spec.directives_, [](const Directive& a, const Directive& b) {
    return a.module.size() > b.module.size();
  });
  return spec;
}

// The first directive that covers target decides. An empty module covers everything; otherwise
// target must equal the module or continue with "::", so "app" covers "app::net" but not "apple".
// A target that no directive covers is never logged, and neither is a record at level off.
bool LogSpec::enabled(std::string_view target, spdlog::level::level_enum level,
                      std::string_view message) const {
  if (level == spdlog::level::off) {
    return false;
  }
  for (const auto& directive : directives_) {
    const bool covers =
        directive.module.empty() || target == directive.module ||
        (target.starts_with(directive.module) && target.substr(directive.module.size()).starts_with("::"));
    if (!covers) {
      continue;
    }
    // spdlog levels rise from trace to off, so level < directive.level means the record is more
    // verbose than the directive allows. For example, debug under a warn directive is dropped.
    if (directive.level == spdlog::level::off || level < directive.level) {
      return false;
    }
    return !filter_ || message.find(*filter_) != std::string_view::npos;
  }
  return false;
}

// Starts at off, the highest level, and keeps the minimum, which is the most verbose level any
// directive admits. With no directives the result stays off.
spdlog::level::level_enum LogSpec::most_verbose() const {
  auto most = spdlog::level::off;
  for (const auto& directive : directives_) {
    most = std::min(most, directive.level);
  }
  return most;
}

// Any level not named here, critical included, is printed as ERROR.
std::string_view level_label(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

// Builds "local date time.millis [LEVEL] message" with no newline; the writers add it. Flooring to
// whole seconds keeps millis in 0..999, and it prints zero-padded, so 7 ms becomes ".007".
std::string format_log_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                            std::string_view message) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
  std::string line = strftime_text(local_time(when), "%Y-%m-%d %H:%M:%S");
  // Eight bytes hold ".999" plus the terminator with room to spare.
  std::array<char, 8> fraction{};
  std::snprintf(fraction.data(), fraction.size(), ".%03d", static_cast<int>(millis));
  line += fraction.data();
  line += " [";
  line += level_label(level);
  line += "] ";
  line += message;
  return line;
}

// LogFile ----------------------------------------------------------------------------------------
LogFile::LogFile(std::filesystem::path folder, std::string stem, support::Clock& clock, std::size_t keep)
    : folder_(std::move(folder)), stem_(std::move(stem)), clock_(clock), keep_(keep) {}

LogFile::~LogFile() = default;

support::Result<std::unique_ptr<LogFile>, std::string> LogFile::open(std::filesystem::path folder,
                                                                     std::string stem, support::Clock& clock,
                                                                     std::size_t keep) {
  std::error_code ec;
  // Followed: a link to a folder is the folder.
  const auto status = std::filesystem::status(folder, ec);
  // Only a missing folder is created, and it is limited to its owner. An existing directory is
  // used as it is, and any other kind of entry is an error.
  if (status.type() == std::filesystem::file_type::not_found) {
    // A link that leads nowhere is not created through: the creation fails on the link.
    std::filesystem::create_directories(folder, ec);
    if (ec) {
      return support::fail("open log folder (" + support::lossy_path_text(folder) + "): " + ec.message());
    }
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  } else if (status.type() != std::filesystem::file_type::directory) {
    return support::fail("open log folder (" + support::lossy_path_text(folder) + "): not a folder");
  }
  // The first rotate moves aside any current file already in the folder and opens a fresh one. If
  // that open fails, open fails too.
  std::unique_ptr<LogFile> file(new LogFile(std::move(folder), std::move(stem), clock, keep));
  if (auto begun = file->rotate(); !begun) {
    return support::fail(std::move(begun.error()));
  }
  return file;
}

// The file being written always has this fixed name; rotated copies carry a timestamp in place of
// CURRENT.
std::filesystem::path LogFile::current_path() const {
  return folder_ / support::lossy_path_from_utf8(stem_ + "_rCURRENT.log");
}

support::Result<void, std::string> LogFile::begin() {
  // Also when the open fails: the next attempt is at the next change of day, not at every line.
  begun_day_ = local_day(clock_.system_now());
  const auto path = current_path();
  auto opened = support::open_regular_file_to_append(path);
  if (!opened) {
    return support::fail("open log file (" + support::lossy_path_text(path) + "): " + opened.error().cause);
  }
  // write_line skips the file while file_ is empty, which is the state after a failed open.
  file_ = std::move(*opened);
  return {};
}

support::Result<void, std::string> LogFile::rotate() {
  // The handle is closed before the rename, so the renamed file holds every line written so far.
  file_.reset();
  // Only an existing current file, or a link to one, is renamed. For stem "app" the new name has
  // the form "app_r" followed by the date and time of the rename and ".log".
  if (is_regular_or_link_to_one(current_path())) {
    const auto now = clock_.system_now();
    const auto base = stem_ + "_r" + strftime_text(local_time(now), "%Y-%m-%d_%H-%M-%S");
    std::error_code ec;
    auto target = folder_ / support::lossy_path_from_utf8(base + ".log");
    // symlink_status makes even a dangling link count as a taken name. Names are tried as
    // base.log, base_2.log, base_3.log and so on, so two rotations in the same second do not
    // overwrite each other.
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(target, ec)); ++n) {
      target = folder_ / support::lossy_path_from_utf8(base + "_" + std::to_string(n) + ".log");
    }
    std::filesystem::rename(current_path(), target, ec);
    // prune runs only after something was rotated. begin runs in every case, so a failed open
    // still records the day.
    prune();
  }
  return begin();
}

void LogFile::prune() const {
  const auto prefix = stem_ + "_r";
  const auto current = current_path().filename();
  std::vector<std::pair<std::string, std::filesystem::path>> rotated;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
    // A name that is not text is none of ours.
    const auto name = support::path_to_utf8(entry.path().filename());
    // Candidates are names with the stem's "_r" prefix and the ".log" suffix that are files or
    // links to files, excluding the current file.
    if (name && entry.path().filename() != current && name->starts_with(prefix) && name->ends_with(".log") &&
        is_regular_or_link_to_one(entry.path())) {
      rotated.emplace_back(*name, entry.path());
    }
  }
  // Example: with keep_ 3 and five rotated files, the loop removes indices 0 and 1.
  if (rotated.size() <= keep_) {
    return;
  }
  // "base.log" sorts before "base_2.log" because '.' precedes '_', so the suffixed copies of the
  // same second count as newer.
  std::ranges::sort(rotated);  // the time stamp in the name sorts chronologically
  for (std::size_t i = 0; i + keep_ < rotated.size(); ++i) {
    // A rotated link goes, never what it leads to.
    std::filesystem::remove(rotated[i].second, ec);
  }
}

void LogFile::write_line(std::string_view line) {
  // Checked before every line, so the first line after local midnight rotates first and lands in
  // the new day's file.
  if (begun_day_ != local_day(clock_.system_now())) {
    (void)rotate();  // when the new file cannot be opened, lines go to the console only
  }
  if (!file_) {
    return;
  }
  std::fwrite(line.data(), 1, line.size(), file_.get());
  std::fputc('\n', file_.get());
  // Each line is flushed at once, which is why LogSink::flush only needs to flush the console.
  std::fflush(file_.get());
}

// LogSink ----------------------------------------------------------------------------------------
LogSink::LogSink(LogSpec spec, std::unique_ptr<LogFile> file, std::FILE* console)
    : spec_(std::move(spec)), file_(std::move(file)), console_(console) {}

// Filtering and formatting run before the lock, so rejected records never contend for it. The lock
// only keeps lines from concurrent threads from interleaving. The spdlog logger name serves as the
// target matched against module names.
void LogSink::log(const spdlog::details::log_msg& message) {
  const std::string_view target(message.logger_name.data(), message.logger_name.size());
  const std::string_view text(message.payload.data(), message.payload.size());
  if (!spec_.enabled(target, message.level, text)) {
    return;
  }
  const auto line = format_log_line(message.time, message.level, text);
  std::lock_guard lock(mutex_);
  if (file_) {
    file_->write_line(line);
  }
  if (console_ != nullptr) {
    std::fwrite(line.data(), 1, line.size(), console_);
    std::fputc('\n', console_);
    std::fflush(console_);
  }
}

// Only the console is flushed, because write_line has already flushed each file line.
void LogSink::flush() {
  std::lock_guard lock(mutex_);
  if (console_ != nullptr) {
    std::fflush(console_);
  }
}

// A value that is missing, empty or not valid UTF-8 falls back to "error": every target at error
// level and above.
std::string log_specification(const char* value) {
  if (value == nullptr || *value == '\0' || !support::is_valid_utf8(value)) {
    return "error";
  }
  return value;
}

// Only a bad specification is returned as a failure. If the log folder could not be determined or
// opened, records still go to stderr, and the reason comes back in the optional for the caller to
// report.
support::Result<std::optional<std::string>, std::string> start_logging(
    const std::string& spec_text, const support::Result<std::filesystem::path, std::string>& log_folder,
    const std::string& stem, support::Clock& clock) {
  auto spec = LogSpec::parse(spec_text);
  if (!spec) {
    return support::fail(spec.error());
  }
  std::optional<std::string> without_file;
  std::unique_ptr<LogFile> file;
  if (!log_folder) {
    without_file = log_folder.error();
  } else if (auto opened = LogFile::open(*log_folder, stem, clock)) {
    file = std::move(*opened);
  } else {
    without_file = std::move(opened.error());
  }
  // The global level is set to the most verbose level any directive admits; the decision per
  // target stays with the sink.
  const auto level = spec->most_verbose();
  auto sink = std::make_shared<LogSink>(std::move(*spec), std::move(file), stderr);
  const auto name = spdlog::level::to_string_view(level);
  support::configure_logging({sink}, std::string_view(name.data(), name.size()));
  return without_file;
}

}  // namespace shell
