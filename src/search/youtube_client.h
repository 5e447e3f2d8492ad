#pragma once
// The browser-like HTTP client for YouTube's pages and thumbnails: one blocking
// request per client, posing as a desktop Chrome.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/result.h"

namespace vm {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// Where a request failed: before a reply head arrived, or while reading the body.
struct FetchError {
  enum class Stage : uint8_t { Send, Read };
  Stage stage = Stage::Send;
  std::string message;  // the HTTP client's own text
};

// What a client may receive beyond the defaults.
struct YoutubeClientLimits {
  uint64_t max_body_bytes = kMaxReplyBytes;  // counted after decoding
  bool https_redirects_only = false;
};

class YoutubeClient {
 public:
  // `headers` are whole "Name: value" lines, sent in this order after the user agent.
  // The reply's final_url is in the URL parser's normalised form, its body decompressed.
  Result<HttpReply, FetchError> get(const std::string& url, std::span<const std::string> headers);

 private:
  friend Result<YoutubeClient> build_youtube_client(uint64_t timeout_seconds, const YoutubeClientLimits& limits);
  YoutubeClient(HttpClient http, uint64_t timeout_seconds) : http_(std::move(http)), timeout_seconds_(timeout_seconds) {}
  HttpClient http_;
  uint64_t timeout_seconds_ = 0;
};

// A new client with the browser user agent, redirects followed, compressed replies
// decoded, certificates verified. `timeout_seconds` bounds the wait for the reply head,
// and again the reading of the body. Fails with "Failed to initialize HTTP client: {}".
Result<YoutubeClient> build_youtube_client(uint64_t timeout_seconds, const YoutubeClientLimits& limits = {});

}  // namespace vm
