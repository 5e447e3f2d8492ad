#include "search/youtube_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>

namespace vm {

struct YoutubeClient::Handle {
  CURL* curl = nullptr;
};

void YoutubeClient::HandleDeleter::operator()(Handle* h) const {
  if (h && h->curl) curl_easy_cleanup(h->curl);
  delete h;
}

namespace {

using Clock = std::chrono::steady_clock;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One transfer: the body and the two budgets, one until the final reply head
// (connecting included), then a fresh one for the body.
struct Transfer {
  std::string body;
  Clock::time_point start;
  Clock::duration budget{};
  std::optional<Clock::time_point> head_done;
  long head_status = 0;
  bool head_has_location = false;
  bool timed_out = false;
};

size_t on_body(char* p, size_t size, size_t n, void* ud) {
  static_cast<Transfer*>(ud)->body.append(p, size * n);
  return size * n;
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

size_t on_header(char* p, size_t size, size_t n, void* ud) {
  auto* t = static_cast<Transfer*>(ud);
  std::string_view line(p, size * n);
  if (line.starts_with("HTTP/")) {
    t->head_done.reset();
    t->head_has_location = false;
    size_t sp = line.find(' ');
    t->head_status = 0;
    for (size_t i = sp == line.npos ? line.size() : sp + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      t->head_status = t->head_status * 10 + (line[i] - '0');
    }
  } else if (starts_with_ci(line, "location:")) {
    t->head_has_location = true;
  } else if (line == "\r\n" || line == "\n") {
    // An interim head, or a redirect that is followed, is not the reply's head.
    bool interim = t->head_status >= 100 && t->head_status < 200;
    bool redirect = t->head_status >= 300 && t->head_status < 400 && t->head_has_location;
    if (!interim && !redirect) t->head_done = Clock::now();
  }
  return size * n;
}

int on_progress(void* ud, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(ud);
  const Clock::time_point from = t->head_done ? *t->head_done : t->start;
  if (Clock::now() - from > t->budget) {
    t->timed_out = true;
    return 1;
  }
  return 0;
}

// The address as the URL parser prints it (scheme and host lower-cased, default
// port dropped); the raw text when it does not parse.
std::string normalised_url(const char* raw) {
  if (!raw) return {};
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, raw, 0) != CURLUE_OK) return raw;
  char* out = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &out, CURLU_NO_DEFAULT_PORT) != CURLUE_OK || !out) return raw;
  std::string s = out;
  curl_free(out);
  return s;
}

}  // namespace

Result<YoutubeClient> build_youtube_client(uint64_t timeout_seconds) {
  CURL* curl = curl_easy_init();
  if (!curl) return fail("Failed to initialize HTTP client: curl_easy_init failed");
  YoutubeClient client;
  client.handle_.reset(new YoutubeClient::Handle{curl});
  client.timeout_seconds_ = timeout_seconds;
  const std::string ua(kBrowserUserAgent);
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, opt, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, ua.c_str());  // curl copies option strings
  set(CURLOPT_ACCEPT_ENCODING, "");      // every encoding curl can decode
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  if (rc != CURLE_OK) return fail(fmt::format("Failed to initialize HTTP client: {}", curl_easy_strerror(rc)));
  return client;
}

Result<HttpReply, FetchError> YoutubeClient::get(const std::string& url, std::span<const std::string> headers) const {
  CURL* curl = handle_->curl;
  curl_slist* raw = nullptr;
  for (const std::string& h : headers) {
    curl_slist* next = curl_slist_append(raw, h.c_str());
    if (!next) {
      curl_slist_free_all(raw);
      return Err{FetchError{FetchError::Stage::Send, "out of memory"}};
    }
    raw = next;
  }
  std::unique_ptr<curl_slist, SlistDeleter> list(raw);
  Transfer t;
  t.start = Clock::now();
  const uint64_t budget_ms = std::min<uint64_t>(timeout_seconds_, 86400) * 1000;
  t.budget = std::chrono::milliseconds(budget_ms);
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<uint64_t>(budget_ms, 1)));
  // A backstop in case the progress callback is not reached.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(2 * budget_ms + 2000));

  const CURLcode rc = curl_easy_perform(curl);
  // The handle must not keep pointers into this call's locals.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

  if (rc != CURLE_OK) {
    const FetchError::Stage stage = t.head_done ? FetchError::Stage::Read : FetchError::Stage::Send;
    std::string message;
    if (t.timed_out || rc == CURLE_OPERATION_TIMEDOUT) {
      message = fmt::format("operation timed out after {} seconds", timeout_seconds_);
    } else {
      message = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    }
    return Err{FetchError{stage, std::move(message)}};
  }
  HttpReply reply;
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  reply.status = static_cast<uint16_t>(std::clamp<long>(status, 0, 65535));
  char* effective = nullptr;
  curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
  reply.final_url = normalised_url(effective ? effective : url.c_str());
  reply.body = std::move(t.body);
  return reply;
}

}  // namespace vm
