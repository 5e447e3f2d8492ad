#include "platform/http.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <mutex>

#include "platform/curl_api.h"
#include "platform/memory.h"
#include "platform/net.h"

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;

// The library, once it is known to be there: every path here checks curl_api::load() first.
const curl_api::Api& lib() { return *curl_api::load(); }

struct SlistDeleter {
  void operator()(curl_slist* l) const { lib().slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { lib().url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// One transfer: the body, the final head's details and the two budgets.
struct Transfer {
  std::string body;
  uint64_t max_body = kMaxReplyBytes;
  bool too_large = false;
  Clock::time_point start;
  Clock::duration budget{};
  bool follow_redirects = true;
  std::optional<Clock::time_point> head_done;
  long head_status = 0;
  std::string head_reason;
  bool head_has_location = false;
  bool budget_spent = false;
  const std::function<Clock::time_point()>* clock = nullptr;

  Clock::time_point now() const { return clock && *clock ? (*clock)() : Clock::now(); }
};

size_t on_body(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  const size_t bytes = size * n;
  // Checked on the decoded bytes, so a small compressed reply cannot grow without bound.
  if (bytes > t->max_body - t->body.size()) {
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(p, bytes);
  return bytes;
}

std::string size_text(uint64_t bytes) {
  if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1u << 10) && bytes % (1u << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

bool starts_with_ci(std::string_view s, std::string_view lower_prefix) {
  if (s.size() < lower_prefix.size()) return false;
  for (size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c | 0x20);
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

// "HTTP/1.1 404 Not Found\r\n": the code and the phrase after it.
void read_status_line(std::string_view line, Transfer& t) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  t.head_status = 0;
  t.head_reason.clear();
  size_t i = line.find(' ');
  if (i == line.npos) return;
  for (++i; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) t.head_status = t.head_status * 10 + (line[i] - '0');
  if (i < line.size() && line[i] == ' ') t.head_reason = line.substr(i + 1);
}

size_t on_header(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string_view line(p, size * n);
  if (line.starts_with("HTTP/")) {
    t->head_done.reset();
    t->head_has_location = false;
    read_status_line(line, *t);
  } else if (starts_with_ci(line, "location:")) {
    t->head_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // An interim head, or a redirect that is followed, is not the reply's head.
    bool interim = t->head_status >= 100 && t->head_status < 200;
    bool redirect = t->follow_redirects && t->head_status >= 300 && t->head_status < 400 && t->head_has_location;
    if (!interim && !redirect) t->head_done = t->now();
  }
  return size * n;
}

int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  const Clock::time_point from = t->head_done ? *t->head_done : t->start;
  if (t->now() - from > t->budget) {
    t->budget_spent = true;
    return 1;
  }
  return 0;
}

bool is_connect_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

const char* method_name(HttpMethod m) {
  switch (m) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Patch: return "PATCH";
    case HttpMethod::Delete: return "DELETE";
  }
  return "GET";
}

}  // namespace

bool http_header_safe(std::string_view text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const curl_api::Api* c = curl_api::load()) c->global_init(CURL_GLOBAL_ALL);
  });
}

void HttpClient::Deleter::operator()(void* h) const { lib().easy_cleanup(static_cast<CURL*>(h)); }

Result<HttpClient> HttpClient::build(const HttpClientSettings& settings) {
  http_global_init();
  if (!curl_api::load()) return fail(curl_api::load_error());
  CURL* raw = lib().easy_init();
  if (!raw) return fail("curl_easy_init failed");
  HttpClient client;
  client.curl_.reset(raw);
  client.follow_redirects_ = settings.follow_redirects;
  client.budget_ms_ = std::min<uint64_t>(settings.timeout_seconds, 86400) * 1000;
  client.max_body_ = settings.max_body_bytes;
  client.clock_ = settings.clock;
  const long connect_ms = static_cast<long>(std::max<uint64_t>(client.budget_ms_, 1));
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = lib().easy_setopt(raw, opt, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, settings.user_agent.c_str());  // curl copies option strings
  set(CURLOPT_ACCEPT_ENCODING, "");                      // every encoding curl can decode
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  if (settings.follow_redirects) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 10L);
    set(CURLOPT_REDIR_PROTOCOLS_STR, settings.redirect_protocols.c_str());
  }
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
#ifdef _WIN32
  // Schannel checks revocation and, by default, fails the connection when the list or
  // responder cannot be reached (a firewall, a captive portal, a private authority that
  // names none). Revoked certificates are still refused.
  set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
#else
  // OpenSSL checks no revocation unless asked: nothing to relax.
#endif
  if (!settings.trusted_ca_pem.empty()) {
    curl_blob pem{const_cast<char*>(settings.trusted_ca_pem.data()), settings.trusted_ca_pem.size(),
                  CURL_BLOB_COPY};
    set(CURLOPT_CAINFO_BLOB, &pem);
  }
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // A hard stop behind the two budgets, in case the progress callback is not reached.
  set(CURLOPT_TIMEOUT_MS, 2 * connect_ms + 2000L);
  // A declared length over the cap is refused before the body comes.
  set(CURLOPT_MAXFILESIZE_LARGE,
      static_cast<curl_off_t>(std::min<uint64_t>(settings.max_body_bytes, uint64_t{1} << 62)));
  if (rc != CURLE_OK) return fail(lib().easy_strerror(rc));
  return client;
}

Result<HttpReply, HttpFailure> HttpClient::perform(const HttpRequest& req) {
  CURL* h = static_cast<CURL*>(curl_.get());
  const bool sends_body = req.body || req.method == HttpMethod::Post || req.method == HttpMethod::Put ||
                          req.method == HttpMethod::Patch;
  std::vector<std::string> lines = req.headers;
  if (!req.bearer_token.empty()) lines.push_back("Authorization: Bearer " + req.bearer_token);
  if (req.body) {
    lines.push_back("Content-Type: " + req.content_type);
  } else if (sends_body) {
    lines.push_back("Content-Type:");  // no form content type for an empty body
  }
  if (sends_body) lines.push_back("Expect:");
  Slist headers;
  for (const std::string& line : lines) {
    if (!http_header_safe(line))
      return Err{HttpFailure{HttpFailure::Kind::Other, "a request header holds a control character"}};
    curl_slist* next = lib().slist_append(headers.get(), line.c_str());
    if (!next) return Err{HttpFailure{HttpFailure::Kind::Other, "out of memory"}};
    (void)headers.release();
    headers.reset(next);
  }

  Transfer t;
  t.budget = std::chrono::milliseconds(budget_ms_);
  t.clock = &clock_;
  t.follow_redirects = follow_redirects_;
  t.max_body = max_body_;
  char errbuf[CURL_ERROR_SIZE] = {};
  lib().easy_setopt(h, CURLOPT_URL, req.url.c_str());
  // A proxy from the environment would carry a plain-http exchange with this computer,
  // token and all, off it.
  auto parts = url_parts(req.url);
  lib().easy_setopt(h, CURLOPT_NOPROXY, parts && is_loopback_host(parts->host) ? "*" : nullptr);
  lib().easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  lib().easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  lib().easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  lib().easy_setopt(h, CURLOPT_WRITEDATA, &t);
  lib().easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  lib().easy_setopt(h, CURLOPT_HEADERDATA, &t);
  lib().easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  lib().easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  lib().easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  if (req.method == HttpMethod::Get && !req.body) {
    lib().easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (req.method != HttpMethod::Post) {
    lib().easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_name(req.method));
  }
  if (sends_body) {
    const char* data = req.body ? req.body->c_str() : "";
    const size_t size = req.body ? req.body->size() : 0;
    lib().easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    lib().easy_setopt(h, CURLOPT_POSTFIELDS, data);
  }

  t.start = t.now();
  const CURLcode rc = lib().easy_perform(h);
  // The handle must not keep pointers into this call's locals.
  lib().easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  lib().easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  // A large body, and what reading it takes, is memory the heap keeps once freed.
  if (t.body.size() >= kHandBackAfterReplyBytes) hand_back_after_this_work();

  if (rc != CURLE_OK) {
    const bool timed_out = t.budget_spent || rc == CURLE_OPERATION_TIMEDOUT;
    HttpFailure f;
    f.message = errbuf[0] ? errbuf : lib().easy_strerror(rc);
    if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
      f.kind = HttpFailure::Kind::Read;
      f.message = fmt::format("the reply is larger than {}", size_text(max_body_));
    } else if (t.head_done) {
      f.kind = timed_out ? HttpFailure::Kind::BodyTimeout : HttpFailure::Kind::Read;
    } else if (timed_out) {
      f.kind = HttpFailure::Kind::HeadTimeout;
    } else {
      f.kind = is_connect_failure(rc) ? HttpFailure::Kind::Connect : HttpFailure::Kind::Other;
    }
    return Err{std::move(f)};
  }
  HttpReply reply;
  long status = 0;
  lib().easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<uint16_t>(std::clamp<long>(status, 0, 65535));
  reply.reason = std::move(t.head_reason);
  char* effective = nullptr;
  lib().easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  reply.final_url = normalised_url(effective ? effective : req.url);
  reply.body = std::move(t.body);
  reply.had_location = t.head_has_location;
  return reply;
}

std::string normalised_url(const std::string& url) {
  if (!curl_api::load()) return url;
  Url u(lib().url());
  if (!u || lib().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return url;
  char* out = nullptr;
  if (lib().url_get(u.get(), CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !out) return url;
  std::string s = out;
  lib().free(out);
  return s;
}

Result<UrlParts, UrlError> url_parts(const std::string& url) {
  if (!curl_api::load()) return Err{UrlError{true, curl_api::load_error()}};
  Url u(lib().url());
  if (!u) return Err{UrlError{true, "out of memory"}};
  const CURLUcode rc = lib().url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) return Err{UrlError{false, lib().url_strerror(rc)}};
  auto part = [&u](CURLUPart which, unsigned int flags = 0) {
    char* text = nullptr;
    lib().url_get(u.get(), which, &text, flags);
    std::string s = text ? text : "";
    lib().free(text);
    return s;
  };
  UrlParts p;
  p.scheme = part(CURLUPART_SCHEME);
  p.host = part(CURLUPART_HOST);
  p.zone_id = part(CURLUPART_ZONEID);
  p.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  p.user = part(CURLUPART_USER);
  p.password = part(CURLUPART_PASSWORD);
  p.path = part(CURLUPART_PATH);
  p.query = part(CURLUPART_QUERY);
  p.fragment = part(CURLUPART_FRAGMENT);
  return p;
}

std::optional<std::string> http_escape(std::string_view text) {
  // curl keeps exactly RFC 3986's unreserved set. It refuses very long inputs, and the
  // encoding is per byte, so long texts go in pieces; an empty piece is never passed,
  // since a length of 0 would make curl read up to a NUL.
  constexpr size_t kPiece = 1 << 20;
  if (!curl_api::load()) return std::nullopt;
  std::string out;
  for (size_t at = 0; at < text.size(); at += kPiece) {
    std::string_view piece = text.substr(at, kPiece);
    char* esc = lib().easy_escape(nullptr, piece.data(), static_cast<int>(piece.size()));
    if (!esc) return std::nullopt;
    out += esc;
    lib().free(esc);
  }
  return out;
}

}  // namespace vm
