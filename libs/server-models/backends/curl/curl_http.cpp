// The HTTP client on libcurl: one easy handle per request, no verbose output (the credential
// travels in a header), http and https only, redirects not followed, the system's proxy settings
// (curl reads the usual environment variables) and trusted roots.
#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>

#include "server_models/http.hpp"

namespace server_models {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// curl_global_init is not thread-safe; it runs once, before the first handle.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// A non-zero return aborts the transfer (CURLE_ABORTED_BY_CALLBACK).
int check_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

class CurlClient final : public HttpClient {
 public:
  CurlClient() { init_curl_once(); }

  support::Result<HttpResponse, HttpError> post(const HttpRequest& request) override {
    Easy easy(curl_easy_init());
    if (!easy) {
      return support::fail(HttpError{"error building request: out of memory"});
    }
    CURL* handle = easy.get();
    HeaderList headers;
    for (const auto& header : request.headers) {
      const std::string line = header.name + ": " + header.value;
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) {
        return support::fail(HttpError{"error building request: out of memory"});
      }
      static_cast<void>(headers.release());
      headers.reset(grown);
    }
    // Without this curl would announce larger bodies with "Expect: 100-continue" and wait for it.
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (grown == nullptr) {
      return support::fail(HttpError{"error building request: out of memory"});
    }
    static_cast<void>(headers.release());
    headers.reset(grown);

    std::string body;
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(handle, CURLOPT_POST, 1L);
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, check_stop);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &request.stop);

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
      std::string cause = detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
      if (code == CURLE_ABORTED_BY_CALLBACK) {
        cause = "request cancelled";
      }
      return support::fail(HttpError{"error sending request for url (" + request.url + "): " + cause});
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(body)};
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client() {
  return std::make_shared<CurlClient>();
}

}  // namespace server_models
