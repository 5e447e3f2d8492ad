#pragma once
// The one request routine for Velmora's own server: every call builds its own HTTP client,
// sends the fixed headers, the device identity and the bearer token, and returns the reply
// or a CloudError whose message is shown to the user unchanged.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/conn.h"
#include "cloud/reply.h"  // kMaxReplyValues
#include "json/codec.h"
#include "platform/http.h"  // HttpMethod, http_global_init
#include "platform/result.h"

namespace vm {

// An id from the server made into one path segment (percent-encoded, RFC 3986 unreserved
// kept). An empty id is refused before any request is made.
CloudResult<std::string> cloud_path_segment(std::string_view id);

// A blocking HTTP client for exactly one request: user agent Velmora/1.4.5, the time-out in
// whole seconds, certificates verified, compressed replies decoded, redirects to https only.
// Fails with "Failed to start HTTP client: {}".
CloudResult<HttpClient> build_server_client(uint32_t timeout_seconds);

// The reply of a 2xx status as text (refusals, network and reading failures already turned
// into their CloudError). The body, when given, goes out as compact JSON with sorted keys.
CloudResult<std::string> cloud_request_text(const CloudConn& conn, HttpMethod method,
                                            std::string_view path,
                                            const std::optional<nlohmann::json>& body,
                                            uint32_t timeout_seconds);

// The reply as one JSON value of any kind. An empty or unreadable 2xx body fails with
// "Unexpected server response: {}".
CloudResult<nlohmann::json> cloud_request_json(const CloudConn& conn, HttpMethod method,
                                               std::string_view path,
                                               const std::optional<nlohmann::json>& body,
                                               uint32_t timeout_seconds);

// "Unexpected server response: {}" with the reader's message.
CloudError unexpected_response(std::string_view reader_message);

// A reply text read into the record T by the common JSON reading rule (json::read<T>). Every
// list in a reply is held to a count as it is read (json::HeldList), so what a reply keeps
// never grows with what the server sends; and the whole reply to kMaxReplyValues before it
// is read, so neither does what reading it takes.
template <class T>
Result<T> read_reply(std::string_view text) {
  static_assert(json::lists_held<T>(), "every list of a server reply is held to a count (json::HeldList)");
  return json::read<T>(text, kMaxReplyValues);
}

// The reply read into the record T by `read(text) -> Result<T>`; a failure of the reading is
// "Unexpected server response: {}" with status 0.
template <class T, class Reader>
CloudResult<T> cloud_request_typed(const CloudConn& conn, HttpMethod method,
                                   std::string_view path,
                                   const std::optional<nlohmann::json>& body,
                                   uint32_t timeout_seconds, Reader&& read) {
  static_assert(json::lists_held<T>(), "every list of a server reply is held to a count (json::HeldList)");
  auto text = cloud_request_text(conn, method, path, body, timeout_seconds);
  if (!text.ok()) return Err{std::move(text.error())};
  auto rec = read(std::string_view(*text));
  if (!rec.ok()) return Err{unexpected_response(rec.error())};
  return std::move(*rec);
}

// The reply read into the record T by the common JSON reading rule (json::read<T>).
template <class T>
CloudResult<T> cloud_request_typed(const CloudConn& conn, HttpMethod method,
                                   std::string_view path,
                                   const std::optional<nlohmann::json>& body,
                                   uint32_t timeout_seconds) {
  return cloud_request_typed<T>(conn, method, path, body, timeout_seconds,
                                [](std::string_view text) { return read_reply<T>(text); });
}

}  // namespace vm
