#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/standard_streams.hpp"
#include "platform/windows_error_text.hpp"

namespace platform {
namespace {

std::string stream_error_text(DWORD code) {
  std::string text = windows_error_text(code, FullStop::Keep);
  return text.empty() ? "error " + std::to_string(code) : text;
}

constexpr auto kPipePeekInterval = std::chrono::milliseconds(10);
constexpr DWORD kBlockingReadChunk = 64 * 1024;

// Input from a pipe that can be neither peeked nor waited on: Wine hands a Unix pipe to a Windows
// program that way (PeekNamedPipe answers "Request not supported", the handle is always signalled,
// and CancelSynchronousIo cannot end a read on it). A thread of its own reads it with blocking reads
// and hands the bytes over, so read_input still returns after its time-out and its caller can notice
// a stop. The reader lives as long as the process: its read cannot be interrupted, and the thread
// ends with the process (or at the end of the input).
class BlockingPipeReader {
 public:
  explicit BlockingPipeReader(HANDLE handle) : handle_(handle) {
    std::thread([this] { run(); }).detach();
  }

  InputRead read(std::span<char> buffer, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !data_.empty() || done_; })) {
      return {};
    }
    if (data_.empty()) {
      return error_.empty() ? InputRead{InputKind::End, 0, {}} : InputRead{InputKind::Failed, 0, error_};
    }
    const std::size_t count = std::min(buffer.size(), data_.size());
    std::memcpy(buffer.data(), data_.data(), count);
    data_.erase(0, count);
    if (data_.empty()) {
      changed_.notify_all();
    }
    return InputRead{InputKind::Data, count, {}};
  }

 private:
  void run() {
    std::string chunk(kBlockingReadChunk, '\0');
    for (;;) {
      DWORD count = 0;
      const BOOL read = ReadFile(handle_, chunk.data(), kBlockingReadChunk, &count, nullptr);
      const DWORD code = read ? ERROR_SUCCESS : GetLastError();
      std::unique_lock lock(mutex_);
      if (!read || count == 0) {
        if (code != ERROR_SUCCESS && code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) {
          error_ = stream_error_text(code);
        }
        done_ = true;
        changed_.notify_all();
        return;
      }
      data_.append(chunk.data(), count);
      changed_.notify_all();
      // One chunk at a time: the next read waits until this one has been taken.
      changed_.wait(lock, [&] { return data_.empty(); });
    }
  }

  HANDLE handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string data_;
  bool done_ = false;
  std::string error_;
};

// The reader of `handle`, started on first use; never destroyed (see BlockingPipeReader).
BlockingPipeReader& blocking_reader(HANDLE handle) {
  static std::mutex mutex;
  static auto* readers = new std::map<HANDLE, BlockingPipeReader*>();
  std::lock_guard lock(mutex);
  auto& reader = (*readers)[handle];
  if (reader == nullptr) {
    reader = new BlockingPipeReader(handle);
  }
  return *reader;
}

bool peek_unsupported(DWORD code) {
  return code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_FUNCTION;
}

}  // namespace

void ignore_broken_pipes() {}

support::Result<std::FILE*, std::string> take_standard_output() {
  std::fflush(stdout);
  const int protocol = ::_dup(1);
  if (protocol < 0) {
    return support::fail("take standard output for the protocol: " + std::string(std::strerror(errno)));
  }
  if (::_dup2(2, 1) < 0) {
    const int code = errno;
    ::_close(protocol);
    return support::fail("point standard output at standard error: " + std::string(std::strerror(code)));
  }
  // Writers that go through the handle rather than the C runtime land on standard error too.
  SetStdHandle(STD_OUTPUT_HANDLE, GetStdHandle(STD_ERROR_HANDLE));
  // Binary: the protocol's lines end in "\n" alone, as on Linux.
  ::_setmode(protocol, _O_BINARY);
  std::FILE* stream = ::_fdopen(protocol, "wb");
  if (stream == nullptr) {
    const int code = errno;
    ::_close(protocol);
    return support::fail("open the protocol stream: " + std::string(std::strerror(code)));
  }
  return stream;
}

InputRead read_input(int fd, std::span<char> buffer, std::chrono::milliseconds timeout) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    return InputRead{InputKind::Failed, 0, "not an open descriptor"};
  }
  if (GetFileType(handle) == FILE_TYPE_PIPE) {
    // Pipes cannot be waited on: peek until bytes are there, the writer has gone, or time is up.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      DWORD available = 0;
      if (!PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr)) {
        const DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
          return InputRead{InputKind::End, 0, {}};
        }
        if (peek_unsupported(code)) {
          return blocking_reader(handle).read(buffer, timeout);
        }
        return InputRead{InputKind::Failed, 0, stream_error_text(code)};
      }
      if (available > 0) {
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return {};
      }
      std::this_thread::sleep_for(kPipePeekInterval);
    }
  } else if (WaitForSingleObject(handle, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
    return {};
  }
  DWORD count = 0;
  const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  if (!ReadFile(handle, buffer.data(), wanted, &count, nullptr)) {
    const DWORD code = GetLastError();
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) {
      return InputRead{InputKind::End, 0, {}};
    }
    return InputRead{InputKind::Failed, 0, stream_error_text(code)};
  }
  if (count == 0) {
    return InputRead{InputKind::End, 0, {}};
  }
  return InputRead{InputKind::Data, count, {}};
}

InputRead read_input(int fd, std::span<char> buffer, std::stop_token stop) {
  // Neither a peeked pipe nor a console handle can be woken by the stop: look every 100 ms.
  while (!stop.stop_requested()) {
    auto input = read_input(fd, buffer, std::chrono::milliseconds(100));
    if (input.kind != InputKind::Nothing) {
      return input;
    }
  }
  return {};
}

}  // namespace platform
