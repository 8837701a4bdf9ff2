// The HTTP client on WinHTTP: one session and connection per request, http and https only, redirects
// not followed, the system's proxy settings (automatic proxy) and trusted roots. A stop request
// closes the request handle, which ends a blocked call at once.
#include <windows.h>
// windows.h first: winhttp.h uses its types.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/windows_error_text.hpp"
#include "server_models/http.hpp"

namespace server_models {
namespace {

std::wstring widen(const std::string& text) {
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

struct InternetCloser {
  void operator()(HINTERNET handle) const { WinHttpCloseHandle(handle); }
};
using Internet = std::unique_ptr<void, InternetCloser>;

int clamp_ms(std::chrono::milliseconds value) {
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(value.count(), 0, 0x7FFFFFFF));
}

class WinHttpClient final : public HttpClient {
 public:
  support::Result<HttpResponse, HttpError> post(const HttpRequest& request) override {
    const auto fail = [&](const std::string& cause) {
      return support::fail(HttpError{"error sending request for url (" + request.url + "): " + cause});
    };
    const std::wstring url = widen(request.url);
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof(parts);
    parts.dwSchemeLength = static_cast<DWORD>(-1);
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts) ||
        (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS)) {
      return fail("unusable URL");
    }
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
    path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (path.empty()) {
      path = L"/";
    }

    const Internet session(WinHttpOpen(L"rigtremor", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                                       WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      return fail(error_text(GetLastError()));
    }
    const int connect = clamp_ms(request.connect_timeout);
    const int total = clamp_ms(request.total_timeout);
    WinHttpSetTimeouts(session.get(), connect, connect, total, total);
    const Internet connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
    if (!connection) {
      return fail(error_text(GetLastError()));
    }
    const DWORD flags = parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET raw = WinHttpOpenRequest(connection.get(), L"POST", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                       WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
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
    HINTERNET live = current();
    if (live == nullptr ||
        !WinHttpSendRequest(live, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                            headers.empty() ? 0 : static_cast<DWORD>(headers.size()),
                            const_cast<char*>(request.body.data()), static_cast<DWORD>(request.body.size()),
                            static_cast<DWORD>(request.body.size()), 0)) {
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
    std::string body;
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
      body.append(chunk, read);
    }
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(body)};
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client() {
  return std::make_shared<WinHttpClient>();
}

}  // namespace server_models
