// The HTTP client on libcurl: one easy handle per request, driven by a multi handle of its own so a
// stop request wakes it at once (curl_multi_wakeup); no verbose output (the credential travels in a
// header), http and https only, redirects not followed, the system's proxy settings (curl reads the
// usual environment variables) and trusted roots. The address is parsed once, with the URL API, and
// that parse is what the request uses (CURLOPT_CURLU).
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http_address.hpp"
#include "server_models/http.hpp"

namespace server_models {
namespace {

// These deleters give each libcurl object a unique_ptr owner that frees it with the matching curl
// call.
struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  void operator()(CURLM* handle) const { curl_multi_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// curl_global_init is not thread-safe; it runs once, before the first handle.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The CURLU handle is kept with the checked address because the easy handle reads the request
// address from it (CURLOPT_CURLU), so it must outlive the transfer.
struct ParsedUrl {
  Url handle;
  HttpAddress address;
};

// One part of a parsed address; none when it is absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || raw == nullptr) {
    return std::nullopt;
  }
  // The curl-owned text is released with curl_free after the copy below is made.
  const CurlText owned(raw);
  return std::string(raw);
}

support::Result<ParsedUrl, std::string> parse_with_curl(std::string_view text) {
  // The shared reader runs first, so for an address it refuses its error, not curl's, is reported.
  if (auto checked = detail::read_address(text); !checked) {
    return support::fail(std::move(checked.error()));
  }
  init_curl_once();
  Url url(curl_url());
  if (!url) {
    return support::fail(std::string("out of memory"));
  }
  // curl_url_set needs a null-terminated string, which a string_view need not be.
  const std::string owned(text);
  if (const CURLUcode code = curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0); code != CURLUE_OK) {
    return support::fail(std::string(curl_url_strerror(code)));
  }
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME).value_or("");
  auto host = url_part(url.get(), CURLUPART_HOST).value_or("");
  std::uint16_t port = 0;
  if (const auto port_text = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    // The parser has checked it: a decimal number up to 65535.
    std::from_chars(port_text->data(), port_text->data() + port_text->size(), port);
  }
  // A user name, password or login options in the address all count, and address_from_parts judges
  // the flag.
  const bool user = url_part(url.get(), CURLUPART_USER) || url_part(url.get(), CURLUPART_PASSWORD) ||
                    url_part(url.get(), CURLUPART_OPTIONS);
  auto address = detail::address_from_parts(scheme, std::move(host), port, user);
  if (!address) {
    return support::fail(std::move(address.error()));
  }
  return ParsedUrl{std::move(url), std::move(*address)};
}

// Where the reply body goes: collected up to the cap, or handed to the caller's sink.
struct Receiver {
  CURL* handle = nullptr;
  const HttpBodySink* sink = nullptr;
  std::uint64_t max_body = 0;
  std::string body;
  std::uint64_t received = 0;
  bool begun = false;
  bool over_cap = false;
  bool sink_refused = false;

  // Runs once, at the first body chunk or after the transfer. The sink learns the status and the
  // announced length, which is none when curl reports -1 for unknown.
  void begin() {
    if (begun) {
      return;
    }
    begun = true;
    if (sink != nullptr && sink->begin) {
      long status = 0;
      curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
      curl_off_t length = -1;
      curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      sink->begin(
          static_cast<std::uint16_t>(status),
          length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt);
    }
  }

  bool take(const char* data, std::size_t size) {
    begin();
    // Comparing with the room left, rather than received + size, cannot overflow because received
    // never passes max_body. With a cap of 10 and 8 received, a 3-byte chunk is refused.
    if (size > max_body - received) {
      over_cap = true;
      return false;
    }
    received += size;
    if (sink != nullptr) {
      if (sink->write && !sink->write(std::string_view(data, size))) {
        sink_refused = true;
        return false;
      }
      return true;
    }
    body.append(data, size);
    return true;
  }
};

std::size_t receive_body(char* data, std::size_t size, std::size_t count, void* user) {
  // Returning less than size * count makes curl stop the transfer with a write error.
  return static_cast<Receiver*>(user)->take(data, size * count) ? size * count : 0;
}

// Removes the easy handle from the multi handle before either goes (curl's required order).
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    // The add result is kept so that the destructor removes only a handle that was actually added.
    added_ = curl_multi_add_handle(multi, easy);
  }
  ~Attached() {
    if (added_ == CURLM_OK) {
      curl_multi_remove_handle(multi_, easy_);
    }
  }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;
  [[nodiscard]] CURLMcode code() const { return added_; }

 private:
  CURLM* multi_;
  CURL* easy_;
  CURLMcode added_;
};

class CurlClient final : public HttpClient {
 public:
  CurlClient() { init_curl_once(); }

  support::Result<HttpResponse, HttpError> send(const HttpRequest& request,
                                                const HttpBodySink* sink) override {
    const auto fail = [&request](const std::string& cause) {
      return support::fail(HttpError{"error sending request for url (" + request.url + "): " + cause, cause});
    };
    auto parsed = parse_with_curl(request.url);
    if (!parsed) {
      return fail(parsed.error());
    }
    if (auto allowed = detail::check_address_rule(parsed->address); !allowed) {
      return fail(allowed.error());
    }
    Easy easy(curl_easy_init());
    Multi multi(curl_multi_init());
    if (!easy || !multi) {
      return fail("error building request: out of memory");
    }
    CURL* handle = easy.get();
    HeaderList headers;
    // On success curl_slist_append returns the list head. Releasing before reset means the same
    // head is never freed, and on failure the old list stays owned.
    const auto append_header = [&headers](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) {
        return false;
      }
      static_cast<void>(headers.release());
      headers.reset(grown);
      return true;
    };
    for (const auto& header : request.headers) {
      if (!append_header(header.name + ": " + header.value)) {
        return fail("error building request: out of memory");
      }
    }
    // Without this curl would announce larger bodies with "Expect: 100-continue" and wait for it.
    if (!append_header("Expect:")) {
      return fail("error building request: out of memory");
    }

    // The receiver and the error buffer are locals that curl writes into during the loop below, so
    // both must live until the loop ends.
    Receiver receiver{handle, sink, request.max_body};
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_CURLU, parsed->handle.get());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 0L);
    if (request.method == HttpMethod::Post) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      // POSTFIELDS points at request.body without copying it; the body stays alive because this
      // call finishes the transfer before returning.
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    } else {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    if (request.total_timeout.count() > 0) {
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    }
    if (request.stall_timeout.count() > 0) {
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
      // A stall means under 1 byte a second for the whole period. Milliseconds round up to whole
      // seconds, at least 1, so 1500 ms gives 2 s and 200 ms gives 1 s.
      curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                       static_cast<long>(std::max<std::chrono::milliseconds::rep>(
                           1, std::chrono::ceil<std::chrono::seconds>(request.stall_timeout).count())));
    }
    // An announced length over the cap fails before the body is read.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);

    // Declared after easy and multi, so it is destroyed first and removes the handle while both
    // still exist.
    const Attached attached(multi.get(), handle);
    if (attached.code() != CURLM_OK) {
      return fail(curl_multi_strerror(attached.code()));
    }
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    {
      // If a stop was already requested, the callback runs at once here, and the check at the top
      // of the loop ends the loop before any transfer step.
      std::stop_callback wake(request.stop, [m = multi.get()] { curl_multi_wakeup(m); });
      int running = 1;
      while (true) {
        if (request.stop.stop_requested()) {
          cancelled = true;
          break;
        }
        if (const CURLMcode step = curl_multi_perform(multi.get(), &running); step != CURLM_OK) {
          return fail(curl_multi_strerror(step));
        }
        if (running == 0) {
          break;
        }
        // Wakes for the transfer's sockets, curl's own time-outs (it shortens the wait) or a stop.
        if (const CURLMcode step = curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
            step != CURLM_OK) {
          return fail(curl_multi_strerror(step));
        }
      }
      if (!cancelled) {
        int left = 0;
        // Only the completion message for this easy handle sets the result; otherwise code stays
        // CURLE_OK.
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left)) {
          if (message->msg == CURLMSG_DONE && message->easy_handle == handle) {
            code = message->data.result;
          }
        }
      }
    }
    if (cancelled) {
      return fail("request cancelled");
    }
    // Checked before code, because a refused chunk also ends the transfer with a write error,
    // which would otherwise read as a general failure.
    if (receiver.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
      return fail(reply_too_large_text(request.max_body));
    }
    if (receiver.sink_refused) {
      return fail("writing the reply body failed");
    }
    if (code != CURLE_OK) {
      // The error buffer's detail is preferred over curl's general text for the code.
      return fail(detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code)));
    }
    // Makes sure the sink's begin runs even for a reply with no body.
    receiver.begin();
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    return HttpResponse{static_cast<std::uint16_t>(status), std::move(receiver.body)};
  }
};

}  // namespace

std::shared_ptr<HttpClient> make_http_client() {
  // Each call gives a new client; send keeps no state between requests, since every handle lives
  // inside one call.
  return std::make_shared<CurlClient>();
}

support::Result<HttpAddress, std::string> parse_http_address(std::string_view url) {
  // Parses the same way send does and returns only the checked address; the CURLU handle is freed
  // here.
  auto parsed = parse_with_curl(url);
  if (!parsed) {
    return support::fail(std::move(parsed.error()));
  }
  return std::move(parsed->address);
}

}  // namespace server_models
