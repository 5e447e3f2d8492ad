/*
 * Builds the HTTP client used for YouTube requests and maps its failures to FetchError, a stage
 * plus a message for the user.
 */
#include "search/youtube_client.h"

#include <fmt/format.h>

namespace vm {

Result<YoutubeClient> build_youtube_client(uint64_t timeout_seconds, const YoutubeClientLimits& limits) {
  HttpClientSettings settings;
  settings.user_agent = std::string(kBrowserUserAgent);
  settings.timeout_seconds = timeout_seconds;
  // With https_redirects_only set, a redirect to plain http is not followed.
  settings.redirect_protocols = limits.https_redirects_only ? "https" : "http,https";
  settings.max_body_bytes = limits.max_body_bytes;
  auto http = HttpClient::build(settings);
  if (!http) return fail(fmt::format("Failed to initialize HTTP client: {}", http.error()));
  return YoutubeClient(std::move(*http), timeout_seconds);
}

Result<HttpReply, FetchError> YoutubeClient::get(const std::string& url, std::span<const std::string> headers) {
  HttpRequest req;
  req.url = url;
  req.headers.assign(headers.begin(), headers.end());
  auto reply = http_.perform(req);
  if (reply) return std::move(*reply);
  const HttpFailure& f = reply.error();
  // Whether a reply head arrived decides the stage that run_direct's messages depend on.
  const FetchError::Stage stage = f.head_arrived() ? FetchError::Stage::Read : FetchError::Stage::Send;
  const bool timed_out = f.kind == HttpFailure::Kind::HeadTimeout || f.kind == HttpFailure::Kind::BodyTimeout;
  // Either timeout kind replaces the client's text. A 30-second client gives "operation timed out
  // after 30 seconds".
  return Err{FetchError{stage, timed_out ? fmt::format("operation timed out after {} seconds", timeout_seconds_)
                                         : f.message}};
}

}  // namespace vm
