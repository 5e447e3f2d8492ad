#pragma once
// One blocking HTTP request over libcurl, shared by the server routine and the YouTube fetch:
// a fresh easy handle per request, no signals, system certificates verified, compressed
// replies decoded, and two time budgets (one until the final reply head, connecting
// included, then a fresh one for the body).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace vm {

enum class HttpMethod { Get, Post, Put, Patch, Delete };

// libcurl's global set-up, once: the program starts it on a thread of its own at start, and
// every client built waits for it. Further calls do nothing.
void http_global_init();

// What is kept of a reply's body unless a client is built with a cap of its own.
inline constexpr uint64_t kMaxReplyBytes = uint64_t{32} << 20;
// A body of this size or more asks for the heap's free memory to be handed back once the
// worker that read it is done (hand_back_after_this_work). Above the replies of normal use
// (a results page, a research history of 100 reports), so that they cost nothing.
inline constexpr uint64_t kHandBackAfterReplyBytes = uint64_t{2} << 20;

// What a client is built with.
struct HttpClientSettings {
  std::string user_agent;
  // Whole seconds for sending the request and receiving the final reply head, and the same
  // again, counted from that head, for the body. Capped at a day.
  uint64_t timeout_seconds = 30;
  bool follow_redirects = true;                   // up to 10 hops
  std::string redirect_protocols = "http,https";  // where a followed redirect may lead
  // The most bytes of a reply body kept, counted after decoding, so that a small compressed
  // reply cannot grow without bound; a longer body ends the transfer with a Read failure.
  uint64_t max_body_bytes = kMaxReplyBytes;
  // Certificates (PEM) trusted instead of the system's store: for a test's own TLS server,
  // whose authority is made for the run. Empty: the system's store.
  std::string trusted_ca_pem;
  // The clock the two budgets are read on: tests move it on instead of waiting. Empty: the
  // steady clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;                   // http or https
  std::vector<std::string> headers;  // whole "Name: value" lines, sent in this order
  std::string bearer_token;          // "Authorization: Bearer {}" after `headers` unless empty
  // Sent with "Content-Type: {content_type}" after the token. Without one, POST, PUT and
  // PATCH send an empty body and no content type.
  std::optional<std::string> body;
  std::string content_type = "application/json";
};

struct HttpReply {
  uint16_t status = 0;        // of the final reply
  std::string reason;         // its reason phrase; empty when the server sent none (HTTP/2)
  std::string final_url;      // after redirects, in the URL parser's normalised form
  std::string body;           // raw bytes, decompressed
  bool had_location = false;  // the final head carried a Location (a redirect not followed)
};

struct HttpFailure {
  enum class Kind : uint8_t {
    HeadTimeout,  // no final reply head within the budget, connecting included
    BodyTimeout,  // the head came, the body did not finish within its own budget
    Connect,      // name resolution, refused or unreachable host, TLS handshake or certificate
    Read,         // the head came, reading the body failed otherwise (too large included)
    Other,        // anything else before the head
  };
  Kind kind = Kind::Other;
  std::string message;  // libcurl's description of the failure

  bool head_arrived() const { return kind == Kind::BodyTimeout || kind == Kind::Read; }
};

// One easy handle with its settings: built for one request and dropped after it.
class HttpClient {
 public:
  // Fails with libcurl's description when the handle or one of its settings cannot be made.
  static Result<HttpClient> build(const HttpClientSettings& settings);

  Result<HttpReply, HttpFailure> perform(const HttpRequest& request);

 private:
  struct Deleter {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Deleter> curl_;
  bool follow_redirects_ = true;
  uint64_t budget_ms_ = 0;
  uint64_t max_body_ = 0;
  std::function<std::chrono::steady_clock::time_point()> clock_;
};

// True when the text holds no line break or other control character (tab allowed): a line
// break in a header would start a header of the sender's choosing. Requests refuse others.
bool http_header_safe(std::string_view text);

// The address as the URL parser prints it (scheme and host lower-cased, default port
// dropped); the text itself when it does not parse.
std::string normalised_url(const std::string& url);

// An absolute address as the URL parser reads it: scheme lower-cased, an IPv4 host in dotted
// decimal and an IPv6 one in its short form (host names as written), dot segments of the path
// resolved, and the port written out (the scheme's own when the address names none).
struct UrlParts {
  std::string scheme;
  std::string host;  // an IPv6 address in brackets, without its zone
  std::string zone_id;
  std::string port;
  std::string user, password;
  std::string path, query, fragment;

  bool operator==(const UrlParts&) const = default;
};
struct UrlError {
  bool no_client = false;  // not the address: the URL parser could not be had (message says why)
  std::string message;     // the parser's text
};
Result<UrlParts, UrlError> url_parts(const std::string& url);

// Every byte but RFC 3986's unreserved characters percent-encoded; nothing when out of memory.
std::optional<std::string> http_escape(std::string_view text);

}  // namespace vm
