#pragma once
// The browser-like HTTP client for YouTube's pages and thumbnails: one blocking
// request per client, posing as a desktop Chrome.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vm {

inline constexpr std::string_view kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

struct HttpReply {
  uint16_t status = 0;
  std::string final_url;  // after redirects, in the URL parser's normalised form
  std::string body;       // raw bytes, decompressed
};

// Where a request failed: before a reply head arrived, or while reading the body.
struct FetchError {
  enum class Stage : uint8_t { Send, Read };
  Stage stage = Stage::Send;
  std::string message;  // the HTTP client's own text
};

class YoutubeClient {
 public:
  // `headers` are whole "Name: value" lines, sent in this order after the user agent.
  Result<HttpReply, FetchError> get(const std::string& url, std::span<const std::string> headers) const;

  struct Handle;
  struct HandleDeleter {
    void operator()(Handle* h) const;
  };

 private:
  friend Result<YoutubeClient> build_youtube_client(uint64_t timeout_seconds);
  std::unique_ptr<Handle, HandleDeleter> handle_;
  uint64_t timeout_seconds_ = 0;
};

// A new client with the browser user agent, redirects followed, compressed replies
// decoded, certificates verified. `timeout_seconds` bounds the wait for the reply head,
// and again the reading of the body. Fails with "Failed to initialize HTTP client: {}".
Result<YoutubeClient> build_youtube_client(uint64_t timeout_seconds);

}  // namespace vm
