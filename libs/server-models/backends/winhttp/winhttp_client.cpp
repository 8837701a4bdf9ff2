// The HTTP client on WinHTTP: one session and connection per request, http and https only, redirects
// not followed, the system's proxy settings (automatic proxy) and trusted roots. The address is read
// once, by detail::read_address, and the request connects to the host it found. A stop request
// closes the request handle, which ends a blocked call at once.
#include <windows.h>
// windows.h first: winhttp.h uses its types.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http_address.hpp"
#include "platform/windows_error_text.hpp"
#include "server_models/http.hpp"

namespace server_models {
namespace {

std::wstring widen(std::string_view text) {
  const int chars = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(chars > 0 ? chars : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), chars);
  return out;
}

std::string error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "operation timed out";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "connection reset";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve host";
    case ERROR_WINHTTP_INVALID_URL:
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "unusable URL";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "TLS failure";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "request cancelled";
    default:
      break;
  }
  std::string text =
      platform::windows_error_text(code, platform::FullStop::Drop, GetModuleHandleW(L"winhttp.dll"));
  return text.empty() ? "WinHTTP error " + std::to_string(code) : text;
}

// The address by our own reading (detail::read_address): WinHttpCrackUrl would do, but Wine's reads
// no IPv6 literal ("http://[::1]:8000/" gives the host "["), and both builds must refuse and accept
// the same addresses.
support::Result<detail::AddressParts, std::string> read_checked(std::string_view text) {
  auto parts = detail::read_address(text);
  if (!parts) {
    return parts;
  }
  if (auto allowed = detail::check_address_rule(parts->address); !allowed) {
    return support::fail(std::move(allowed.error()));
  }
  return parts;
}

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

int clamp_ms(std::chrono::milliseconds value) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(value.count(), 0, 0x7FFFFFFF));
}

class WinHttpClient final : public HttpClient {
 public:
  support::Result<HttpResponse, HttpError> send(const HttpRequest& request,
                                                const HttpBodySink* sink) override {
    const auto fail = [&](const std::string& cause) {
      return support::fail(HttpError{"error sending request for url (" + request.url + "): " + cause, cause});
    };
    auto parts = read_checked(request.url);
    if (!parts) {
      return fail(parts.error());
    }
    // An IPv6 literal goes to WinHttpConnect without its brackets, as name resolution reads it.
    std::string host = parts->address.host;
    if (host.starts_with('[')) {
      host = host.substr(1, host.size() - 2);
    }

    const Internet session(WinHttpOpen(L"rigtremor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      return fail(error_text(GetLastError()));
    }
    // WinHTTP has no whole-request limit: the total time-out bounds each send and receive, and the
    // stall time-out (when shorter) each receive.
    const int connect = clamp_ms(request.connect_timeout);
    int receive = request.total_timeout.count() > 0 ? clamp_ms(request.total_timeout) : 0;
    if (request.stall_timeout.count() > 0 && (receive == 0 || clamp_ms(request.stall_timeout) < receive)) {
      receive = clamp_ms(request.stall_timeout);
    }
    WinHttpSetTimeouts(session.get(), connect, connect, receive, receive);
    const Internet connection(WinHttpConnect(session.get(), widen(host).c_str(), parts->address.port, 0));
    if (!connection) {
      return fail(error_text(GetLastError()));
    }
    const DWORD flags = parts->address.https ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET raw = WinHttpOpenRequest(
        connection.get(), request.method == HttpMethod::Post ? L"POST" : L"GET", widen(parts->target).c_str(),
        nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (raw == nullptr) {
      return fail(error_text(GetLastError()));
    }
    // A stop request closes the handle; the transfer then fails with "request cancelled".
    std::mutex guard;
    Internet handle(raw);
    std::atomic<bool> stopped{false};
    std::stop_callback on_stop(request.stop, [&] {
      std::lock_guard lock(guard);
      stopped = true;
      handle.reset();
    });
    const auto current = [&]() -> HINTERNET {
      std::lock_guard lock(guard);
      return handle.get();
    };
    DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(current(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof(no_redirects));

    std::wstring headers;
    for (const auto& header : request.headers) {
      headers += widen(header.name + ": " + header.value) + L"\r\n";
    }
    const auto cancelled_or = [&](DWORD code) {
      return fail(stopped ? "request cancelled" : error_text(code));
    };
    const bool post = request.method == HttpMethod::Post;
    const auto body_size = static_cast<DWORD>(post ? request.body.size() : 0);
    HINTERNET live = current();
    if (live == nullptr ||
        !WinHttpSendRequest(live, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(headers.size()),
                            post ? const_cast<char*>(request.body.data()) : WINHTTP_NO_REQUEST_DATA,
                            body_size, body_size, 0)) {
      return cancelled_or(GetLastError());
    }
    live = current();
    if (live == nullptr || !WinHttpReceiveResponse(live, nullptr)) {
      return cancelled_or(GetLastError());
    }
    DWORD status = 0;
    DWORD size = sizeof(status);
    live = current();
    if (live == nullptr ||
        !WinHttpQueryHeaders(live, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return cancelled_or(GetLastError());
    }
    std::optional<std::uint64_t> length;
    wchar_t length_text[32] = {};
    DWORD length_size = sizeof(length_text);
    live = current();
    if (live != nullptr &&
        WinHttpQueryHeaders(live, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, length_text,
                            &length_size, WINHTTP_NO_HEADER_INDEX)) {
      length = std::wcstoull(length_text, nullptr, 10);
    }
    // An announced length over the cap fails before the body is read.
    if (length && *length > request.max_body) {
      return fail(reply_too_large_text(request.max_body));
    }
    if (sink != nullptr && sink->begin) {
      sink->begin(static_cast<std::uint16_t>(status), length);
    }
    std::string body;
    std::uint64_t received = 0;
    for (;;) {
      char chunk[16 * 1024];
      DWORD read = 0;
      live = current();
      if (live == nullptr || !WinHttpReadData(live, chunk, sizeof(chunk), &read)) {
        return cancelled_or(GetLastError());
      }
      if (read == 0) {
        break;
      }
      if (read > request.max_body - received) {
        return fail(reply_too_large_text(request.max_body));
      }
      received += read;
      if (sink == nullptr) {
        body.append(chunk, read);
      } else if (sink->write && !sink->write(std::string_view(chunk, read))) {
        return fail("writing the reply body failed");
      }
    }
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(body)};
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client() {
  return std::make_shared<WinHttpClient>();
}

support::Result<HttpAddress, std::string> parse_http_address(std::string_view url) {
  auto parts = detail::read_address(url);
  if (!parts) {
    return support::fail(std::move(parts.error()));
  }
  return std::move(parts->address);
}

}  // namespace server_models
