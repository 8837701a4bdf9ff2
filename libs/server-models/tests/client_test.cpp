// The backend client against a real HTTP server on loopback (tools/fake-backend).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <string>
#include <thread>
#include <vector>

#include "board/reports.hpp"
#include "board/testing/board_simulator.hpp"
#include "fake_backend/fake_backend.hpp"
#include "server_models/client.hpp"

namespace server_models {
namespace {

using fake_backend::FakeBackend;
using fake_backend::Reply;
using ::testing::StartsWith;

constexpr const char* kBoardKeyHex = "0AFF102030405060";
constexpr const char* kBoardUidHex = "00112233445566778899AABBCCDDEEFF";
constexpr const char* kCredential = "MEFGRjEwMjAzMDQwNTA2MDAwMTEyMjMzNDQ1NTY2Nzc4ODk5QUFCQkNDRERFRUZG";

class ClientTest : public ::testing::Test {
 protected:
  BackendSettings settings() const {
    BackendSettings settings;
    settings.base_url = backend_.url();
    return settings;
  }
  ServerClient client(bool with_token = true) const {
    ServerClient client(settings());
    if (with_token) {
      client.set_token(request_credential(kBoardKeyHex, kBoardUidHex));
    }
    return client;
  }

  FakeBackend backend_;
};

TEST(RequestCredential, IsBase64OfKeyThenUidAndAlways64Characters) {
  const auto credential = request_credential(kBoardKeyHex, kBoardUidHex);
  EXPECT_EQ(credential, kCredential);
  EXPECT_EQ(credential.size(), 64U);
  EXPECT_EQ(request_credential("f", "o"), "Zm8=");
  EXPECT_EQ(request_credential("", "f"), "Zg==");
  EXPECT_EQ(request_credential("", ""), "");
}

TEST_F(ClientTest, ConnectionLogSendsCompactBodyInKeyOrderWithBothHeaders) {
  backend_.script(std::string(kConnectionLogPath), Reply{200, R"({"id":17,"extra":"ignored"})"});
  const auto reply = client().post_connection_log(ConnectionStatus::Connect,
                                                  R"({"mcu_main":{"major":3,"minor":1,"build":0}})", "0.10.2",
                                                  R"({ "note" : "quote \" backslash \\ tab \t é" })");
  ASSERT_TRUE(reply) << reply.error().display_text();
  EXPECT_EQ(reply->id, 17U);

  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/board/logs/connections");
  EXPECT_EQ(
      requests[0].body,
      R"({"connection_status":"connect","firmware_versions":{"mcu_main":{"build":0,"major":3,"minor":1}},)"
      R"("software_version":"0.10.2","metadata":{"note":"quote \" backslash \\ tab \t é"}})");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kCredential);
  EXPECT_EQ(requests[0].header_count("Authorization"), 1U);
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].header_count("Content-Type"), 1U);
}

TEST_F(ClientTest, DisconnectionWithoutTextsSendsNullsAndABearerWithoutCredential) {
  backend_.script(std::string(kConnectionLogPath), Reply{201, R"({"id":0})"});
  const auto reply =
      client(false).post_connection_log(ConnectionStatus::Disconnect, std::nullopt, "1.2.3", std::nullopt);
  ASSERT_TRUE(reply) << reply.error().display_text();
  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(
      requests[0].body,
      R"({"connection_status":"disconnect","firmware_versions":null,"software_version":"1.2.3","metadata":null})");
  EXPECT_EQ(requests[0].header_count("Authorization"), 1U);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer");  // "Bearer ": HTTP drops the trailing blank
}

TEST_F(ClientTest, CallerTextThatIsNotJsonFailsAndSendsNothing) {
  const auto versions = client().post_connection_log(ConnectionStatus::Connect, "{", "1.0.0", std::nullopt);
  ASSERT_FALSE(versions);
  EXPECT_EQ(versions.error().kind, ServerClientErrorKind::InvalidJson);
  EXPECT_THAT(versions.error().display_text(), StartsWith("SDK ERROR: Invalid JSON: "));

  const auto metadata = client().post_connection_log(ConnectionStatus::Connect, "null", "1.0.0", "not json");
  ASSERT_FALSE(metadata);
  EXPECT_THAT(metadata.error().display_text(), StartsWith("SDK ERROR: Invalid JSON: "));
  EXPECT_TRUE(backend_.requests().empty());
}

struct StatusCase {
  const char* name;
  int status;
  const char* body;
  const char* expected;  // "ok" or the exact display text
};

class PermissionStatusRule : public ClientTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(PermissionStatusRule, ReplyBecomesSuccessOrExactText) {
  const auto& param = GetParam();
  backend_.script(std::string(kUpdatePermissionPath), Reply{param.status, param.body});
  const auto reply = client().post_update_permission(PermissionRequest{"1.0.12", 7});
  if (std::string(param.expected) == "ok") {
    EXPECT_TRUE(reply) << reply.error().display_text();
  } else {
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().display_text(), param.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PermissionStatusRule,
    ::testing::Values(
        StatusCase{"ObjectIsPermission", 200, "{}", "ok"},
        StatusCase{"ObjectMembersIgnored", 200, R"({"allowed":true})", "ok"},
        StatusCase{"EmptyArray", 200, "[]", "ok"}, StatusCase{"Created", 201, "{}", "ok"},
        StatusCase{"NoContentWithoutBody", 204, "", "HTTP request failed: error decoding response body"},
        StatusCase{"EmptyBody", 200, "", "HTTP request failed: error decoding response body"},
        StatusCase{"ArrayWithElements", 200, "[1]", "HTTP request failed: error decoding response body"},
        StatusCase{"TrailingText", 200, "{} x", "HTTP request failed: error decoding response body"},
        StatusCase{
            "PcbRevisionError", 403, R"({"error":"p_c_b_revision_error","message":"no"})",
            R"(API error [403 Forbidden]: ErrorResponse { error: PCBRevisionError, message: Some("no") })"},
        StatusCase{"MisspeltCodeIsUnreadable", 403, R"({"error":"pcb_revision_error","message":"no"})",
                   "HTTP request failed: error decoding response body"},
        StatusCase{
            "NullMessage", 500, R"({"error":"internal_error","message":null})",
            "API error [500 Internal Server Error]: ErrorResponse { error: InternalError, message: None }"},
        StatusCase{"AbsentMessageArrayForm", 404, R"(["not_found",null])",
                   "API error [404 Not Found]: ErrorResponse { error: NotFound, message: None }"},
        StatusCase{
            "MessageEscaped", 400, R"({"error":"invalid_input","message":"a\"b\nc"})",
            R"(API error [400 Bad Request]: ErrorResponse { error: InvalidInput, message: Some("a\"b\nc") })"},
        StatusCase{
            "UnknownStatusCode", 599, R"({"error":"unauthorized"})",
            "API error [599 <unknown status code>]: ErrorResponse { error: Unauthorized, message: None }"},
        StatusCase{"UnknownErrorCode", 400, R"({"error":"teapot","message":"x"})",
                   "HTTP request failed: error decoding response body"},
        StatusCase{"ErrorBodyNotJson", 502, "<html>bad gateway</html>",
                   "HTTP request failed: error decoding response body"},
        StatusCase{"DuplicateError", 400, R"({"error":"not_found","error":"not_found"})",
                   "HTTP request failed: error decoding response body"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClientTest, EveryErrorCodeReadsFromItsJsonText) {
  const std::vector<std::pair<const char*, const char*>> codes{
      {"invalid_board", "InvalidBoard"},
      {"invalid_token", "InvalidToken"},
      {"invalid_input", "InvalidInput"},
      {"not_found", "NotFound"},
      {"unauthorized", "Unauthorized"},
      {"database_error", "DatabaseError"},
      {"internal_error", "InternalError"},
      {"invalid_params", "InvalidParams"},
      {"p_c_b_revision_error", "PCBRevisionError"},
      {"manufacturer_capacity_error", "ManufacturerCapacityError"}};
  for (const auto& [json, variant] : codes) {
    backend_.script(std::string(kUpdatePermissionPath),
                    Reply{403, std::string(R"({"error":")") + json + R"(","message":"m"})"});
    const auto reply = client().post_update_permission(PermissionRequest{"1.0.0", 6});
    ASSERT_FALSE(reply) << json;
    ASSERT_EQ(reply.error().kind, ServerClientErrorKind::Api) << json;
    EXPECT_EQ(reply.error().display_text(),
              std::string("API error [403 Forbidden]: ErrorResponse { error: ") + variant +
                  R"(, message: Some("m") })");
  }
}

struct ConnectionReplyCase {
  const char* body;
  bool ok;
};

TEST_F(ClientTest, ConnectionLogReplyNeedsExactlyOneNonNegativeIntegerId) {
  const std::vector<ConnectionReplyCase> cases{
      {R"({"id":18446744073709551615})", true},
      {"[5]", true},
      {R"({"id":-1})", false},
      {R"({"id":1.5})", false},
      {R"({})", false},
      {R"({"id":1,"id":2})", false},
      {R"({"id":"1"})", false},
      {"[]", false},
  };
  for (const auto& c : cases) {
    backend_.script(std::string(kConnectionLogPath), Reply{200, c.body});
    const auto reply =
        client().post_connection_log(ConnectionStatus::Connect, std::nullopt, "1.0.0", std::nullopt);
    EXPECT_EQ(reply.has_value(), c.ok) << c.body;
    if (!c.ok && !reply) {
      EXPECT_EQ(reply.error().display_text(), "HTTP request failed: error decoding response body") << c.body;
    }
  }
}

TEST(ClientTransport, RefusedConnectionIsAnHttpError) {
  std::string url;
  {
    FakeBackend closed;
    url = closed.url();
  }
  BackendSettings settings;
  settings.base_url = url;
  const auto reply = ServerClient(settings).post_update_permission(PermissionRequest{"1.0.0", 7});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ServerClientErrorKind::Http);
  EXPECT_THAT(reply.error().display_text(),
              StartsWith("HTTP request failed: error sending request for url (" + url +
                         "/api/board/update/permission): "));
}

TEST(ClientTransport, SilentBackendHitsTheTotalTimeOut) {
  FakeBackend backend;
  backend.script(std::string(kUpdatePermissionPath), Reply{200, "{}", std::chrono::seconds{60}});
  BackendSettings settings;
  settings.base_url = backend.url();
  settings.total_timeout = std::chrono::milliseconds{300};
  const auto reply = ServerClient(settings).post_update_permission(PermissionRequest{"1.0.0", 7});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().kind, ServerClientErrorKind::Http);
  EXPECT_THAT(reply.error().display_text(), ::testing::HasSubstr("imed out"));
}

TEST(ClientTransport, StopRequestAbortsAWaitingRequest) {
  FakeBackend backend;
  backend.script(std::string(kConnectionLogPath), Reply{200, R"({"id":1})", std::chrono::seconds{60}});
  BackendSettings settings;
  settings.base_url = backend.url();
  std::stop_source stop;
  std::jthread stopper([&] {
    backend.wait_for_requests(1);
    stop.request_stop();
  });
  const auto reply = ServerClient(settings).post_connection_log(ConnectionStatus::Connect, std::nullopt,
                                                                "1.0.0", std::nullopt, stop.get_token());
  ASSERT_FALSE(reply);
  EXPECT_THAT(reply.error().display_text(), ::testing::HasSubstr("request cancelled"));
}

TEST(ClientTransport, AddressesOutsideTheRuleAreRefusedBeforeSending) {
  FakeBackend backend;
  const auto port = std::to_string(backend.port());
  const std::vector<std::pair<std::string, std::string>> cases{
      {"http://192.0.2.1:9", "plain http is allowed only to a loopback host"},
      {"http://127.0.0.1:@127.0.0.1:" + port, "user information is not allowed"},
      {"http://user@127.0.0.1:" + port, "user information is not allowed"},
  };
  for (const auto& [url, cause] : cases) {
    BackendSettings settings;
    settings.base_url = url;
    const auto reply = ServerClient(settings).post_update_permission(PermissionRequest{"1.0.0", 7});
    ASSERT_FALSE(reply) << url;
    EXPECT_EQ(reply.error().display_text(), "HTTP request failed: backend address (" + url + "): " + cause);
  }
  EXPECT_TRUE(backend.requests().empty());
}

// The largest resident set this process has had, in KiB.
long peak_resident_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(ClientTransport, RepliesOverTheCapFailAsSoonAsTheCapIsPassed) {
  FakeBackend backend;
  BackendSettings settings;
  settings.base_url = backend.url();
  const std::string too_large = "HTTP request failed: error sending request for url (" + backend.url() +
                                "/api/board/update/permission): reply body larger than " +
                                std::to_string(kMaxRecordReplyBytes) + " bytes";
  const auto before = peak_resident_kib();
  for (const auto& reply :
       {Reply{200, "", {}, "application/json", true}, Reply{500, "", {}, "application/json", true},
        Reply{200, "", {}, "application/json", false, 2ULL << 30}}) {
    backend.script(std::string(kUpdatePermissionPath), reply);
    const auto answer = ServerClient(settings).post_update_permission(PermissionRequest{"1.0.0", 7});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display_text(), too_large);
  }
  // What was read stayed within the cap: the process grew by a few MiB at most.
  EXPECT_LT(peak_resident_kib() - before, 64 * 1024);

  // Under the cap the same reply is read whole.
  backend.script(std::string(kUpdatePermissionPath),
                 Reply{200, "{" + std::string(kMaxRecordReplyBytes - 2, ' ') + "}"});
  const auto answer = ServerClient(settings).post_update_permission(PermissionRequest{"1.0.0", 7});
  EXPECT_TRUE(answer) << answer.error().display_text();
}

TEST(BaseUrl, IsTheTransportsRuleWithTheAddressInTheText) {
  EXPECT_TRUE(check_base_url("https://boards-api.tarvik.com"));
  EXPECT_TRUE(check_base_url("http://127.0.0.1:8080"));
  const auto refused = check_base_url("http://localhost@evil.com");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "backend address (http://localhost@evil.com): user information is not allowed");
  EXPECT_EQ(std::string(kDefaultBaseUrl).size(), 29U);
}

class EnvGuard {
 public:
  EnvGuard(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
    }
    ::setenv(name, value, 1);
  }
  ~EnvGuard() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(BackendSettingsTest, EnvironmentOverridesDefaultsAndBadValuesKeepThem) {
  {
    const BackendSettings defaults = BackendSettings::from_environment();
    EXPECT_EQ(defaults.base_url, kDefaultBaseUrl);
    EXPECT_EQ(defaults.connect_timeout, std::chrono::seconds{10});
    EXPECT_EQ(defaults.total_timeout, std::chrono::seconds{30});
  }
  {
    EnvGuard url(kBackendUrlVariable, "http://127.0.0.1:4000/");
    EnvGuard connect(kConnectTimeoutVariable, "250");
    EnvGuard total(kTotalTimeoutVariable, "1500");
    const auto settings = BackendSettings::from_environment();
    EXPECT_EQ(settings.base_url, "http://127.0.0.1:4000");
    EXPECT_EQ(settings.connect_timeout, std::chrono::milliseconds{250});
    EXPECT_EQ(settings.total_timeout, std::chrono::milliseconds{1500});
  }
  {
    EnvGuard url(kBackendUrlVariable, "http://backend.example.com");
    EnvGuard connect(kConnectTimeoutVariable, "-3");
    EnvGuard total(kTotalTimeoutVariable, "soon");
    const auto settings = BackendSettings::from_environment();
    EXPECT_EQ(settings.base_url, kDefaultBaseUrl);
    EXPECT_EQ(settings.connect_timeout, std::chrono::seconds{10});
    EXPECT_EQ(settings.total_timeout, std::chrono::seconds{30});
  }
}

TEST_F(ClientTest, UpdatePermissionCarriesBoardCredentialBootloaderAndType) {
  auto model = board::testing::default_board(7);
  model.versions.bootloader = {1, 0, 12};
  board::testing::BoardSimulator simulator(model);
  auto device = board::open_board(board::board_descriptor(), simulator);
  ASSERT_TRUE(device) << device.error().display_text();

  backend_.script(std::string(kUpdatePermissionPath), Reply{200, "{}"});
  EXPECT_TRUE(request_update_permission(*device, model.versions, settings()));
  backend_.script(std::string(kUpdatePermissionPath),
                  Reply{403, R"({"error":"invalid_board","message":"x"})"});
  const auto refused = request_update_permission(*device, model.versions, settings());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            R"(API error [403 Forbidden]: ErrorResponse { error: InvalidBoard, message: Some("x") })");

  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].body, R"({"bootloader_version":"1.0.12","pcb_revision":7})");
  const auto credential = request_credential(board::board_key_hex(*device), board::board_uid_hex(*device));
  EXPECT_EQ(credential.size(), 64U);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + credential);
}

TEST_F(ClientTest, UpdaterInitiateAndStatusRequests) {
  backend_.script(std::string(kUpdateInitiatePath), Reply{200, R"({"tracking_id":-42})"});
  const auto tracking =
      request_update_initiate(settings(), kCredential, InitiateUpdateRequest{0x12, 7, "", "3.2.0"});
  ASSERT_TRUE(tracking) << tracking.error().display_text();
  EXPECT_EQ(*tracking, -42);

  backend_.script(std::string(kUpdateStatusPath), Reply{200, "[]"});
  EXPECT_TRUE(request_update_status(settings(), kCredential, -42, false, std::string("line\n\"quoted\" \\")));
  EXPECT_TRUE(request_update_status(settings(), "", 0, true, std::string("ignored")));

  backend_.script(std::string(kUpdateInitiatePath), Reply{200, R"({"tracking_id":"1"})"});
  EXPECT_FALSE(request_update_initiate(settings(), kCredential, InitiateUpdateRequest{}));

  const auto requests = backend_.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(
      requests[0].body,
      R"({"image_type":18,"image_pcb_revision":7,"old_firmware_version":"","new_firmware_version":"3.2.0"})");
  EXPECT_EQ(requests[1].path, "/api/board/update/status");
  EXPECT_EQ(requests[1].body, R"({"tracking_id":-42,"status":{"failed":{"error":"line\n\"quoted\" \\"}}})");
  EXPECT_EQ(requests[2].body, R"({"tracking_id":0,"status":"success"})");
  EXPECT_EQ(requests[2].header("Authorization"), "Bearer");
}

TEST_F(ClientTest, BaseAddressWithTrailingSlashIsJoinedAsText) {
  backend_.script("//api/board/update/initiate", Reply{200, R"({"tracking_id":1})"});
  auto with_slash = settings();
  with_slash.base_url += "/";
  EXPECT_TRUE(request_update_initiate(with_slash, kCredential, InitiateUpdateRequest{}));
  ASSERT_EQ(backend_.requests().size(), 1U);
  EXPECT_EQ(backend_.requests()[0].path, "//api/board/update/initiate");
}

}  // namespace
}  // namespace server_models
