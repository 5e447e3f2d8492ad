// The request routine against the stand-in server: what goes on the wire and every failure.
#include <gtest/gtest.h>

#include "../platform/loopback.h"
#include "../platform/tls_server.h"
#include "cloud/device.h"
#include "cloud/reply.h"
#include "cloud/request.h"
#include "platform/utf8.h"
#include "stand_in.h"

namespace vm {
namespace {

using testing::StandInTest;

using testing::header_of;

// Gives a loopback port with nothing listening, so a connection there is refused.
int closed_port() { return test::closed_loopback_port(); }

// Unicode white space is trimmed from both ends first, and then every trailing slash is removed. A
// slash before inner white space stays, and a text of only slashes or only spaces becomes empty.
TEST(NormalizeBaseUrl, TrimsWhiteSpaceThenTrailingSlashes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  https://api.example.test//  ", "https://api.example.test"},
      {"https://api.example.test", "https://api.example.test"},
      {"\thttps://api.example.test/v/\n", "https://api.example.test/v"},
      {"///", ""},
      {"  / / ", "/ "},  // only the trailing slash goes after trimming
      {"   ", ""},
      {"\u00a0https://a.test/\u3000", "https://a.test"},  // Unicode white space
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_base_url(c.in), c.out) << c.in;
}

// Known statuses get their standard reason phrase. Any other status, 0 included, gets a fixed
// placeholder text.
TEST(ReasonPhrase, StandardOrUnknown) {
  EXPECT_EQ(http_reason_phrase(403), "Forbidden");
  EXPECT_EQ(http_reason_phrase(502), "Bad Gateway");
  EXPECT_EQ(http_reason_phrase(401), "Unauthorized");
  EXPECT_EQ(http_reason_phrase(599), "<unknown status code>");
  EXPECT_EQ(http_reason_phrase(0), "<unknown status code>");
}

// Only letters, digits and "-._~" are kept as they are. Every other byte becomes %XX in upper-case
// hex, so "%" itself is encoded and ".." stays a plain segment. An empty id is refused with status
// 0.
TEST(PathSegment, EncodesEverythingButUnreserved) {
  struct Case {
    const char* id;
    const char* seg;
  } cases[] = {
      {"job-1._~Az9", "job-1._~Az9"},
      {"a b/c&d?e#f", "a%20b%2Fc%26d%3Fe%23f"},
      {"..", ".."},
      {"\xc3\xa9", "%C3%A9"},
      {"%41", "%2541"},
  };
  for (const auto& c : cases) {
    auto r = cloud_path_segment(c.id);
    ASSERT_TRUE(r.ok()) << c.id;
    EXPECT_EQ(*r, c.seg);
  }
  auto empty = cloud_path_segment("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().status, 0);
}

// A valid token is non-empty printable ASCII with no space. This refuses control characters such
// as CR, LF and tab, and any byte above ASCII.
TEST(Token, OnlyPrintableAsciiWithoutSpaces) {
  EXPECT_TRUE(is_valid_token("abcDEF0123-_.~+/="));
  EXPECT_FALSE(is_valid_token(""));
  EXPECT_FALSE(is_valid_token("ab cd"));
  EXPECT_FALSE(is_valid_token("abc\r\nX-Evil: 1"));
  EXPECT_FALSE(is_valid_token("t\xc3\xa9"));
  EXPECT_FALSE(is_valid_token("tab\there"));
}

// The message is the "error" member only when the body is a whole JSON object and that member is a
// string that is not blank, and it is kept unchanged. In every other case the message is "Server
// returned HTTP <status> <reason>".
TEST(Refusal, MessageFromErrorMemberOrStatusLine) {
  struct Case {
    uint16_t status;
    const char* body;
    const char* message;
  } cases[] = {
      {401, R"({"error":"Please sign in again."})", "Please sign in again."},
      {403, R"({"error":5})", "Server returned HTTP 403 Forbidden"},
      {404, R"({"error":""})", "Server returned HTTP 404 Not Found"},
      {404, R"({"error":" \n "})", "Server returned HTTP 404 Not Found"},
      {502, "<html><body>Bad gateway</body></html>", "Server returned HTTP 502 Bad Gateway"},
      {599, "", "Server returned HTTP 599 <unknown status code>"},
      {500, R"(["error"])", "Server returned HTTP 500 Internal Server Error"},
      {429, R"({"error":{"text":"x"}})", "Server returned HTTP 429 Too Many Requests"},
      {400, R"({"detail":"x"})", "Server returned HTTP 400 Bad Request"},
      {400, R"({"error":"  padded  "})", "  padded  "},  // sent exactly as the server wrote it
      {400, R"({"error":"x"} trailing)", "Server returned HTTP 400 Bad Request"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal_message(c.status, c.body), c.message) << c.body;
}

// Each address normalizes to empty, so the request fails with the set-the-address message. This
// happens before http_global_init is ever called.
TEST(Request, EmptyAddressFailsBeforeAnyClient) {
  for (const char* address : {"", "   ", "///", " // "}) {
    auto r = cloud_request_json(CloudConn{address, "tok"}, HttpMethod::Get, "/v1/me", std::nullopt, 20);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), cloud_error_from_message("Set the Velmora server address first."));
  }
}

// The scheme check ignores case, and a host name that merely begins with "127." is not treated as
// loopback.
TEST(Request, PlainHttpOnlyToThisComputer) {
  http_global_init();
  // Refused before anything is sent: credentials must not cross the network in clear.
  for (const char* address : {"http://example.com", "http://127.evil.test", "http://10.0.0.1:8787",
                              "HTTP://example.com"}) {
    auto r = cloud_request_json(CloudConn{address, "tok"}, HttpMethod::Get, "/v1/me", std::nullopt, 5);
    ASSERT_FALSE(r.ok()) << address;
    EXPECT_NE(r.error().message.find("https://"), std::string::npos) << r.error().message;
    EXPECT_EQ(r.error().status, 0);
  }
  // Loopback addresses pass the check (and then find nothing listening).
  int port = closed_port();
  // These loopback hosts pass the plain-HTTP check. They then fail with the cannot-reach text,
  // which names the address.
  for (std::string host : {"127.0.0.1", "localhost", "127.5.6.7", "[::1]"}) {
    std::string address = "http://" + host + ":" + std::to_string(port);
    auto r = cloud_request_json(CloudConn{address, ""}, HttpMethod::Get, "/v1/me", std::nullopt, 5);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "Can't reach the Velmora server at " + address +
                                     ". Check your connection or the server address.");
  }
}

// With no scheme, the address passes the plain-HTTP check but the client cannot use it, which is
// reported as a general network error.
TEST(Request, AddressWithoutSchemeIsANetworkError) {
  auto r = cloud_request_json(CloudConn{"api.example.test", ""}, HttpMethod::Get, "/v1/me",
                              std::nullopt, 5);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Network error talking to the Velmora server: ", 0), 0u)
      << r.error().message;
}

// The surrounding spaces and the trailing slashes are gone from the address named in the message.
// The failure is marked as one where no reply came.
TEST(Request, ConnectionRefusedNamesTheTrimmedAddress) {
  http_global_init();
  std::string address = "http://127.0.0.1:" + std::to_string(closed_port());
  auto r = cloud_request_json(CloudConn{"  " + address + "//", ""}, HttpMethod::Get, "/v1/me",
                              std::nullopt, 5);
  ASSERT_FALSE(r.ok());
  // No reply came: the next reply of the server answers it.
  EXPECT_EQ(r.error(), cloud_error_no_reply("Can't reach the Velmora server at " + address +
                                            ". Check your connection or the server address."));
}

// An HTTPS server whose certificate the computer does not trust is a server that cannot be
// reached, in the words a user reads.
TEST(Request, AnUntrustedCertificateCannotBeReached) {
#ifdef VELMORA_WINE_TESTS
  GTEST_SKIP() << "Wine's Schannel accepts any certificate when it checks against the system store";
#endif
  // The test server's certificate is not trusted, so the failure is the same no-reply cannot-reach
  // error as a refused connection.
  http_global_init();
  test::TlsServer tls;
  ASSERT_TRUE(tls.ok());
  const std::string address = tls.url().substr(0, tls.url().size() - 1);  // without the "/"
  auto r = cloud_request_json(CloudConn{address, "tok"}, HttpMethod::Get, "/v1/me", std::nullopt, 30);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cloud_error_no_reply("Can't reach the Velmora server at " + address +
                                            ". Check your connection or the server address."));
}

TEST_F(StandInTest, FixedHeadersTokenAndDeviceOnTheWire) {
  // The device identity is global to the process, so it is set before sign_in, whose request is
  // then checked for headers.
  set_device_identity(DeviceIdentity{"vl-0123456789abcdef0123456789abcdef", "Test Box 7"});
  const DeviceIdentity* id = device_identity();
  ASSERT_NE(id, nullptr);
  sign_in();
  auto login = server_->recorded().back();
  EXPECT_EQ(header_of(login, "Authorization"), "<none>");  // the sign-in carries no token
  EXPECT_EQ(header_of(login, "Content-Type"), "application/json");

  // A GET carries the token, the device id and name, and gzip in Accept-Encoding. It has no body
  // and no Content-Type.
  auto me = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_TRUE(me.ok()) << me.error().message;
  auto r = last_request();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.path, "/v1/me");
  EXPECT_EQ(header_of(r, "X-App-Version"), "1.4.5");
  EXPECT_EQ(header_of(r, "Accept"), "application/json");
  EXPECT_EQ(header_of(r, "User-Agent"), "Velmora/1.4.5");
  EXPECT_EQ(header_of(r, "X-Device-Id"), id->device_id);
  EXPECT_EQ(header_of(r, "X-Device-Name"), id->device_name);
  EXPECT_EQ(header_of(r, "Authorization"), "Bearer " + conn_.token);
  EXPECT_EQ(header_of(r, "Content-Type"), "<none>");
  EXPECT_EQ(r.body, "");
  EXPECT_NE(header_of(r, "Accept-Encoding").find("gzip"), std::string::npos);
}

// The identity is global to the process, so this test is skipped once any earlier test has set it.
// conn_ has no token yet, so no Authorization header is sent either.
TEST_F(StandInTest, NoDeviceHeadersBeforeTheIdentityIsSet) {
  if (device_identity()) GTEST_SKIP() << "the identity was set earlier in this process";
  auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_FALSE(r.ok());
  auto rec = last_request();
  EXPECT_EQ(header_of(rec, "X-Device-Id"), "<none>");
  EXPECT_EQ(header_of(rec, "X-Device-Name"), "<none>");
  EXPECT_EQ(header_of(rec, "Authorization"), "<none>");
}

// Keys are sorted at every depth, quotes, backslashes and newlines are escaped, and UTF-8 and "/"
// are written as they are. The request's result is ignored because only the wire form is checked.
TEST_F(StandInTest, BodyIsCompactWithSortedKeys) {
  nlohmann::json body = {{"zeta", 1},
                         {"email", "a\"b\\c\n"},
                         {"alpha", {{"b", nlohmann::json::array({1, 2})}, {"a", nullptr}}},
                         {"unicode", "caf\xc3\xa9/"}};
  (void)cloud_request_json(conn_, HttpMethod::Post, "/v1/auth/password/forgot", body, 30);
  auto r = last_request();
  EXPECT_EQ(r.body,
            R"({"alpha":{"a":null,"b":[1,2]},"email":"a\"b\\c\n","unicode":"caf)"
            "\xc3\xa9"
            R"(/","zeta":1})");
  EXPECT_EQ(header_of(r, "Content-Type"), "application/json");
}

// Content-Type is sent exactly when there is a body. A POST with no body sends nothing and no
// Content-Type, while an empty object sends "{}" with it.
TEST_F(StandInTest, MethodsAndBodies) {
  sign_in();
  struct Case {
    HttpMethod method;
    std::optional<nlohmann::json> body;
    const char* name;
    const char* sent;
    const char* content_type;
  } cases[] = {
      {HttpMethod::Post, nlohmann::json::object(), "POST", "{}", "application/json"},
      {HttpMethod::Put, nlohmann::json{{"key", "k"}}, "PUT", R"({"key":"k"})", "application/json"},
      {HttpMethod::Patch, nlohmann::json{{"enabled", true}}, "PATCH", R"({"enabled":true})",
       "application/json"},
      {HttpMethod::Delete, std::nullopt, "DELETE", "", "<none>"},
      {HttpMethod::Get, std::nullopt, "GET", "", "<none>"},
      {HttpMethod::Post, std::nullopt, "POST", "", "<none>"},
  };
  for (const auto& c : cases) {
    (void)cloud_request_json(conn_, c.method, "/v1/me/key", c.body, 10);
    auto r = last_request();
    EXPECT_EQ(r.method, c.name);
    EXPECT_EQ(r.body, c.sent) << c.name;
    EXPECT_EQ(header_of(r, "Content-Type"), c.content_type) << c.name;
    EXPECT_EQ(header_of(r, "Authorization"), "Bearer " + conn_.token);
  }
}

TEST_F(StandInTest, TokenIsSentAsStored) {
  conn_.token = "  spaced-token";
  auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().unauthorized);
  EXPECT_EQ(header_of(last_request(), "Authorization"), "Bearer   spaced-token");
}

// A stored token that would break the header is refused locally with status 0, and nothing reaches
// the server.
TEST_F(StandInTest, DamagedStoredTokenIsNeverSent) {
  conn_.token = "abc\r\nX-Injected: yes";
  auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().status, 0);
  EXPECT_TRUE(server_->recorded().empty());
}

// Each refusal keeps the HTTP status and its message, built the same way as
// cloud_error_from_status builds it. An invalid UTF-8 byte in the server's text becomes U+FFFD.
TEST_F(StandInTest, RefusedRepliesKeepStatusAndMessage) {
  struct Case {
    int status;
    std::optional<nlohmann::json> error;
    std::optional<std::string> body;
    std::string message;
  } cases[] = {
      {401, nlohmann::json("Your session has ended."), {}, "Your session has ended."},
      {402, nlohmann::json("Your subscription ended."), {}, "Your subscription ended."},
      {403, nlohmann::json(5), {}, "Server returned HTTP 403 Forbidden"},
      {403, nlohmann::json("Your account is suspended."), {}, "Your account is suspended."},
      {404, nlohmann::json(""), {}, "Server returned HTTP 404 Not Found"},
      {500, {}, std::string("{}"), "Server returned HTTP 500 Internal Server Error"},
      {502, {}, std::string("<html>bad gateway</html>"), "Server returned HTTP 502 Bad Gateway"},
      {599, {}, std::string(""), "Server returned HTTP 599 <unknown status code>"},
      {400, {}, std::string("{\"error\":\"bad \xff byte\"}"), "bad \xef\xbf\xbd byte"},
  };
  for (const auto& c : cases) {
    server::Fault f;
    f.path = "/v1/me";
    f.status = c.status;
    f.error = c.error;
    f.body = c.body;
    // Only the HTML bodies are served as text/html. The others keep the fault's default content
    // type.
    if (c.body && c.body->rfind("<html>", 0) == 0) f.content_type = "text/html";
    fault(f);
    auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error(), cloud_error_from_status(c.status, c.message)) << c.status;
    EXPECT_EQ(r.error().unauthorized, c.status == 401);
  }
}

// However long the server's own text, the failure holds what an error's place shows: its
// first characters, whole, and an ellipsis, for a sign-in refusal as for any other.
TEST_F(StandInTest, LongRefusalTextsAreHeldToAnErrorsLength) {
  // The server's text is passed through the error member of the reply. The cut keeps
  // kMaxMessageChars - 1 whole characters, counted as characters rather than bytes, and then adds
  // the ellipsis: for "Bad ", 4 + (kMaxMessageChars - 5) = kMaxMessageChars - 1.
  const std::string dots = "\u2026";
  struct Case {
    int status;
    std::string text;
    std::string held;
  } cases[] = {
      {500, "Bad " + std::string(20u << 20, 'x'), "Bad " + std::string(kMaxMessageChars - 5, 'x') + dots},
      {401, std::string(4u << 20, 'y'), std::string(kMaxMessageChars - 1, 'y') + dots},
      // Two-byte characters: cut between them, whatever the byte count.
      {403, [] {
         std::string t;
         for (int i = 0; i < 300000; ++i) t += "\u00e9";
         return t;
       }(),
       [] {
         std::string t;
         for (size_t i = 0; i + 1 < kMaxMessageChars; ++i) t += "\u00e9";
         return t + "\u2026";
       }()},
      {402, std::string(kMaxMessageChars, 'z'), std::string(kMaxMessageChars, 'z')},  // fits: whole
  };
  for (const auto& c : cases) {
    server::Fault f;
    f.path = "/v1/me";
    f.status = c.status;
    f.error = nlohmann::json(c.text);
    fault(f);
    // The longer limit leaves time for the 20 MiB reply.
    auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 60);
    ASSERT_FALSE(r.ok()) << c.status;
    EXPECT_EQ(r.error().message, c.held) << c.status;
    EXPECT_EQ(r.error().status, c.status);
    EXPECT_EQ(r.error().unauthorized, c.status == 401);
  }
}

// A success status with an empty, cut-off, trailing-text or HTML body fails with status 0, and
// no_reply stays false. The message keeps the JSON reader's own words, its position included.
TEST_F(StandInTest, UnreadableSuccessBodies) {
  struct Case {
    int status;
    std::string body;
    std::string reader_message_part;
  } cases[] = {
      {200, "", "line 1 column 0"},
      {204, "", "line 1 column 0"},
      {200, "{\"html\": ", "EOF"},
      {200, "{\"a\":1} x", "trailing"},
      {201, "<html></html>", "line 1"},
  };
  for (const auto& c : cases) {
    // The fault has no path, so it applies to whatever request comes next.
    server::Fault f;
    f.status = c.status;
    f.body = c.body;
    fault(f);
    auto r = cloud_request_json(conn_, HttpMethod::Delete, "/v1/me/key", std::nullopt, 30);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().status, 0);
    EXPECT_FALSE(r.error().unauthorized);
    EXPECT_FALSE(r.error().no_reply);  // the server did reply
    EXPECT_EQ(r.error().message.rfind("Unexpected server response: ", 0), 0u) << r.error().message;
    EXPECT_NE(r.error().message.find(c.reader_message_part), std::string::npos) << r.error().message;
  }
}

// times = 2 gives the null body to both requests. The generic call accepts null as a JSON value,
// but reading the account record from it names struct Me.
TEST_F(StandInTest, NullIsAJsonValueButNotARecord) {
  server::Fault f;
  f.status = 200;
  f.body = "null";
  f.times = 2;
  fault(f);
  auto any = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_TRUE(any.ok());
  EXPECT_TRUE(any->is_null());
  auto me = cloud_request_me(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 20);
  ASSERT_FALSE(me.ok());
  EXPECT_EQ(me.error().message.rfind("Unexpected server response: ", 0), 0u);
  EXPECT_NE(me.error().message.find("struct Me"), std::string::npos) << me.error().message;
}

// The delay before the reply head, 2500 ms, is longer than the limit of 1 given to the request.
// That is reported as the took-too-long no-reply error.
TEST_F(StandInTest, SlowReplyHeadTimesOut) {
  server::Fault f;
  f.path = "/v1/me";
  f.delay_ms = 2500;
  fault(f);
  auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), cloud_error_no_reply("The Velmora server took too long to respond. Try again."));
}

// The head arrives but the body stalls for longer than the limit. That is a reading failure with
// status 0, not a timeout error.
TEST_F(StandInTest, StalledBodyIsAReadingFailure) {
  server::Fault f;
  f.path = "/v1/me";
  f.status = 200;
  f.body = R"({"padding":")" + std::string(4000, 'x') + R"("})";
  f.stall_ms = 3500;
  fault(f);
  auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Failed reading the server response: ", 0), 0u) << r.error().message;
  EXPECT_EQ(r.error().status, 0);
}

// The redirect is not followed: the server records only the first request, and the failure is
// reported as a general network error.
TEST_F(StandInTest, RedirectToPlainHttpIsNotFollowed) {
  server::Fault f;
  f.path = "/v1/me";
  f.status = 302;
  f.location = server_->base_url() + "/v1/auth/password/forgot";
  fault(f);
  auto r = cloud_request_json(conn_, HttpMethod::Get, "/v1/me", std::nullopt, 10);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message.rfind("Network error talking to the Velmora server: ", 0), 0u)
      << r.error().message;
  EXPECT_EQ(server_->recorded().size(), 1u);
}

TEST_F(StandInTest, CompressedRepliesAreDecoded) {
  // The reply to this search comes back compressed. The call returns its decoded JSON, whose html
  // member holds the expected marker text.
  sign_in();
  nlohmann::json body = {{"browser", false},
                         {"country", "US"},
                         {"scrolls", 0},
                         {"url", "https://www.youtube.com/results?search_query=gzip+test"}};
  auto r = cloud_request_json(conn_, HttpMethod::Post, "/v1/search", body, 180);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_NE((*r)["html"].get<std::string>().find("ytInitialData"), std::string::npos);
}

}  // namespace
}  // namespace vm
