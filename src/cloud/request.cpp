#include "cloud/request.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <mutex>

#include "cloud/device.h"
#include "cloud/reply.h"
#include "json/writer.h"
#include "platform/utf8.h"

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One transfer's buffers and its two time budgets: one until the final reply head has
// arrived (connecting included), then a fresh one for reading the body.
struct Transfer {
  std::string body;
  Clock::time_point start;
  Clock::duration budget{};
  std::optional<Clock::time_point> head_done;
  int head_status = 0;
  bool head_has_location = false;
  enum class Abort { None, Head, Body } abort = Abort::None;
};

size_t on_body(char* p, size_t size, size_t n, void* ud) {
  static_cast<Transfer*>(ud)->body.append(p, size * n);
  return size * n;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

size_t on_header(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string_view line(p, size * n);
  if (line.substr(0, 5) == "HTTP/") {
    t->head_done.reset();
    t->head_has_location = false;
    auto sp = line.find(' ');
    t->head_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (starts_with_ci(line, "location:")) {
    t->head_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // An interim (1xx) head or a redirect that will be followed is not the reply head.
    bool interim = t->head_status >= 100 && t->head_status < 200;
    bool redirect = t->head_status >= 300 && t->head_status < 400 && t->head_has_location;
    if (!interim && !redirect) t->head_done = Clock::now();
  }
  return size * n;
}

int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  auto now = Clock::now();
  if (!t->head_done) {
    if (now - t->start > t->budget) {
      t->abort = Transfer::Abort::Head;
      return 1;
    }
  } else if (now - *t->head_done > t->budget) {
    t->abort = Transfer::Abort::Body;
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

std::string curl_description(CURLcode rc, const char* errbuf) {
  if (errbuf && errbuf[0]) return errbuf;
  return curl_easy_strerror(rc);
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

bool is_loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  std::string lower;
  for (char c : host) lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  if (lower == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

// Header values must not carry line breaks or other control characters.
bool header_safe(std::string_view v) {
  for (unsigned char c : v)
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  return true;
}

// Checks the scheme before anything is sent: credentials never travel in clear text, so
// plain http is for a server on this computer only.
std::optional<CloudError> check_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u) return cloud_error_from_message("Failed to start HTTP client: out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK)
    return cloud_error_from_message(fmt::format(
        "Network error talking to the Velmora server: invalid server address ({})",
        curl_url_strerror(rc)));
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  std::string s = scheme ? scheme : "";
  std::string h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https") return std::nullopt;
  if (s == "http") {
    if (is_loopback_host(h)) return std::nullopt;
    return cloud_error_from_message(
        "The Velmora server address must start with https:// (plain http:// is only allowed "
        "for a server on this computer).");
  }
  return cloud_error_from_message(fmt::format(
      "Network error talking to the Velmora server: unsupported address scheme \"{}\"", s));
}

}  // namespace

CloudError cloud_error_from_message(std::string message) {
  return CloudError{std::move(message), 0, false};
}

CloudError cloud_error_from_status(uint16_t status, std::string message) {
  return CloudError{std::move(message), status, status == 401};
}

CloudError unexpected_response(std::string_view reader_message) {
  return cloud_error_from_message(fmt::format("Unexpected server response: {}", reader_message));
}

void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string normalize_base_url(std::string_view address) {
  std::string_view s = trim_white_space(address);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool is_valid_token(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

CloudResult<std::string> cloud_path_segment(std::string_view id) {
  if (id.empty()) return Err{cloud_error_from_message("The server sent an item without an id.")};
  char* esc = curl_easy_escape(nullptr, id.data(), static_cast<int>(id.size()));
  if (!esc) return Err{cloud_error_from_message("Failed to start HTTP client: out of memory")};
  std::string out(esc);
  curl_free(esc);
  return out;
}

void HttpClientDeleter::operator()(void* h) const { curl_easy_cleanup(static_cast<CURL*>(h)); }

CloudResult<HttpClient> build_server_client(uint32_t timeout_seconds) {
  http_global_init();
  CURL* raw = curl_easy_init();
  if (!raw) return Err{cloud_error_from_message("Failed to start HTTP client: curl_easy_init failed")};
  HttpClient h(raw);
  long connect_ms = std::max<long>(1, static_cast<long>(timeout_seconds) * 1000L);
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto v) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(raw, opt, v);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, "Velmora/1.4.5");
  set(CURLOPT_ACCEPT_ENCODING, "");  // every encoding curl can decode
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  // A hard stop behind the two budgets that the request routine watches itself.
  set(CURLOPT_TIMEOUT_MS, 2 * connect_ms + 2000L);
  if (rc != CURLE_OK)
    return Err{cloud_error_from_message(
        fmt::format("Failed to start HTTP client: {}", curl_easy_strerror(rc)))};
  return h;
}

CloudResult<std::string> cloud_request_text(const CloudConn& conn, HttpMethod method,
                                            std::string_view path,
                                            const std::optional<nlohmann::json>& body,
                                            uint32_t timeout_seconds) {
  // 1. Address.
  std::string address = normalize_base_url(conn.base_url);
  if (address.empty()) return Err{cloud_error_from_message("Set the Velmora server address first.")};
  // 2. URL.
  std::string url = address + std::string(path);
  if (auto bad = check_url(url)) return Err{std::move(*bad)};
  if (!header_safe(conn.token))
    return Err{cloud_error_from_message(
        "The stored sign-in token is damaged. Please sign in again.")};
  // 3. Client.
  auto client = build_server_client(timeout_seconds);
  if (!client.ok()) return Err{std::move(client.error())};
  CURL* h = static_cast<CURL*>(client->get());

  // 4. Request.
  curl_slist* list = nullptr;
  auto add = [&list](const std::string& line) {
    if (auto* l = curl_slist_append(list, line.c_str())) list = l;
  };
  add("X-App-Version: 1.4.5");
  add("Accept: application/json");
  if (const DeviceIdentity* id = device_identity();
      id && header_safe(id->device_id) && header_safe(id->device_name)) {
    add("X-Device-Id: " + id->device_id);
    add("X-Device-Name: " + id->device_name);
  }
  if (!conn.token.empty()) add("Authorization: Bearer " + conn.token);
  std::string payload;
  if (body) {
    payload = json::dump_compact(*body);
    add("Content-Type: application/json");
  } else {
    add("Content-Type:");  // no form content type for a body-less POST
  }
  add("Expect:");
  Slist headers(list);

  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.budget = std::chrono::seconds(timeout_seconds);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  bool sends_body = body || method == HttpMethod::Post || method == HttpMethod::Put ||
                    method == HttpMethod::Patch;
  if (method == HttpMethod::Get && !body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (method != HttpMethod::Post) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method_name(method));
  }
  if (sends_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
  }

  // 5. Send, and 6. read the body.
  t.start = Clock::now();
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    if (t.abort == Transfer::Abort::Body || (t.head_done && t.abort == Transfer::Abort::None)) {
      std::string why = t.abort == Transfer::Abort::Body
                            ? fmt::format("the reply did not arrive within {} seconds", timeout_seconds)
                            : curl_description(rc, errbuf);
      return Err{cloud_error_from_message(fmt::format("Failed reading the server response: {}", why))};
    }
    if (t.abort == Transfer::Abort::Head || rc == CURLE_OPERATION_TIMEDOUT)
      return Err{cloud_error_from_message("The Velmora server took too long to respond. Try again.")};
    if (is_connect_failure(rc))
      return Err{cloud_error_from_message(fmt::format(
          "Can't reach the Velmora server at {}. Check your connection or the server address.",
          address))};
    return Err{cloud_error_from_message(
        fmt::format("Network error talking to the Velmora server: {}", curl_description(rc, errbuf)))};
  }
  long code = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
  std::string text = utf8_lossy(t.body);

  // 7. Success.
  if (code >= 200 && code <= 299) return text;
  // 8. Refusal.
  auto status = static_cast<uint16_t>(code);
  return Err{cloud_error_from_status(status, refusal_message(status, text))};
}

CloudResult<nlohmann::json> cloud_request_json(const CloudConn& conn, HttpMethod method,
                                               std::string_view path,
                                               const std::optional<nlohmann::json>& body,
                                               uint32_t timeout_seconds) {
  auto text = cloud_request_text(conn, method, path, body, timeout_seconds);
  if (!text.ok()) return Err{std::move(text.error())};
  auto v = parse_reply_json(*text);
  if (!v.ok()) return Err{unexpected_response(v.error())};
  return std::move(*v);
}

}  // namespace vm
