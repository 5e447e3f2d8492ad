/*
 * Sends requests to the server and turns every failure into a CloudError whose message is held to
 * kMaxMessageChars. cloud_request_text normalises the address, checks the scheme and the token,
 * and builds a client that follows only https redirects. It adds the version, accept and device
 * headers, sends the request, wipes the raw body, and returns the text for a 2xx status or a
 * refusal error for any other. cloud_request_json parses that text. Typed requests go through the
 * same path. Helpers strip user:password parts from addresses and free text, check tokens, and
 * escape server ids used as path segments.
 */
#include "cloud/request.h"

#include <fmt/format.h>

#include <algorithm>

#include "cloud/device.h"
#include "cloud/reply.h"
#include "json/writer.h"
#include "platform/net.h"
#include "platform/secret.h"
#include "platform/utf8.h"

namespace vm {

namespace {

// Checks the scheme before anything is sent: credentials never travel in clear text, so
// plain http is for a server on this computer only.
std::optional<CloudError> check_url(const std::string& url) {
  // A parse failure flagged no_client means the HTTP library itself could not start, so it is
  // reported as a client failure, not as a bad address.
  auto parts = url_parts(url);
  if (!parts) {
    if (parts.error().no_client)
      return cloud_error_from_message("Failed to start HTTP client: " + parts.error().message);
    return cloud_error_from_message(fmt::format(
        "Network error talking to the Velmora server: invalid server address ({})", parts.error().message));
  }
  const std::string& s = parts->scheme;
  if (s == "https") return std::nullopt;
  if (s == "http") {
    // Plain http passes only for a loopback host; any other host, or any other scheme, fails
    // before anything is sent.
    if (is_loopback_host(parts->host)) return std::nullopt;
    return cloud_error_from_message(
        "The Velmora server address must start with https:// (plain http:// is only allowed "
        "for a server on this computer).");
  }
  return cloud_error_from_message(fmt::format(
      "Network error talking to the Velmora server: unsupported address scheme \"{}\"", s));
}

}  // namespace

CloudError cloud_error(std::string message, uint16_t status, bool unauthorized) {
  // Every constructor below goes through here, so each message is held by the same limit.
  hold_text(message, kMaxMessageChars);
  return CloudError{std::move(message), status, unauthorized};
}

CloudError cloud_error_from_message(std::string message) { return cloud_error(std::move(message), 0, false); }

CloudError cloud_error_no_reply(std::string message) {
  CloudError e = cloud_error(std::move(message), 0, false);
  e.no_reply = true;
  return e;
}

CloudError cloud_error_from_status(uint16_t status, std::string message) {
  // Only 401 marks the error unauthorized; a 403 is an ordinary refusal.
  return cloud_error(std::move(message), status, status == 401);
}

CloudError unexpected_response(std::string_view reader_message) {
  return cloud_error_from_message(fmt::format("Unexpected server response: {}", reader_message));
}

std::string without_credentials(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return std::string(address);
  const size_t host_start = scheme_end + 3;
  const size_t authority_end = std::min(address.find_first_of("/?#", host_start), address.size());
  const size_t at = address.substr(0, authority_end).rfind('@');
  // An '@' found only in the path, query or fragment lies past authority_end and is never
  // searched, so the address is returned unchanged.
  if (at == std::string_view::npos || at < host_start) return std::string(address);
  std::string out(address.substr(0, host_start));
  out.append(address.substr(at + 1));
  return out;
}

std::string without_credentials_in_text(std::string_view text) {
  std::string out;
  size_t from = 0;
  for (size_t mark; (mark = text.find("://", from)) != std::string_view::npos;) {
    const size_t host_start = mark + 3;
    size_t end = host_start, at = std::string_view::npos;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      // end starts at host_start, after "://", so text[end - 1] is always in range; a
      // backslash-escaped quote stays inside the address.
      if (c == '"' && text[end - 1] == '\\') continue;  // an escaped quote inside a JSON string
      if (c == '/' || c == '?' || c == '#' || c == '"' || c == ' ' || c == '\t' || c == '\n' || c == '\r') break;
      if (c == '@') at = end;
    }
    out.append(text.substr(from, host_start - from));
    from = at == std::string_view::npos ? host_start : at + 1;
  }
  out.append(text.substr(from));
  return out;
}

bool is_valid_token(std::string_view token) {
  if (token.empty()) return false;
  for (unsigned char c : token)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

CloudResult<std::string> cloud_path_segment(std::string_view id) {
  if (id.empty()) return Err{cloud_error_from_message("The server sent an item without an id.")};
  auto seg = http_escape(id);
  // A failed escape is reported as out of memory, the only failure this message names.
  if (!seg) return Err{cloud_error_from_message("Failed to start HTTP client: out of memory")};
  return std::move(*seg);
}

CloudResult<HttpClient> build_server_client(uint32_t timeout_seconds) {
  HttpClientSettings settings;
  settings.user_agent = std::string(kUserAgent);
  settings.timeout_seconds = timeout_seconds;
  // Redirects may use only https, so a redirect cannot move the request to plain http.
  settings.redirect_protocols = "https";
  auto client = HttpClient::build(settings);
  if (!client)
    return Err{cloud_error_from_message(fmt::format("Failed to start HTTP client: {}", client.error()))};
  return std::move(*client);
}

CloudResult<std::string> cloud_request_text(const CloudConn& conn, HttpMethod method,
                                            std::string_view path,
                                            const std::optional<nlohmann::json>& body,
                                            uint32_t timeout_seconds) {
  // 1. Address.
  std::string address = normalize_base_url(conn.base_url);
  if (address.empty()) return Err{cloud_error_from_message("Set the Velmora server address first.")};
  // 2. URL.
  HttpRequest req;
  req.method = method;
  // path is appended as given; ids that come from the server must already be escaped with
  // cloud_path_segment.
  req.url = address + std::string(path);
  if (auto bad = check_url(req.url)) return Err{std::move(*bad)};
  // The token is checked before a client is built, so a damaged token costs no network setup.
  if (!http_header_safe(conn.token))
    return Err{cloud_error_from_message(
        "The stored sign-in token is damaged. Please sign in again.")};
  // 3. Client.
  auto client = build_server_client(timeout_seconds);
  if (!client.ok()) return Err{std::move(client.error())};

  // 4. Request: the token and the content type follow these.
  req.headers = {"X-App-Version: 1.4.5", "Accept: application/json"};
  // The device headers are both sent or both left out: left out when no identity is set or either
  // value is not header-safe.
  if (const DeviceIdentity* id = device_identity();
      id && http_header_safe(id->device_id) && http_header_safe(id->device_name)) {
    req.headers.push_back("X-Device-Id: " + id->device_id);
    req.headers.push_back("X-Device-Name: " + id->device_name);
  }
  req.bearer_token = conn.token;
  if (body) req.body = json::dump_compact(*body);

  // 5. Send, and 6. read the body.
  auto reply = client->perform(req);
  if (!reply) {
    const HttpFailure& f = reply.error();
    // Every failure of a sent request is marked no_reply; Other falls through to the general
    // network message.
    switch (f.kind) {
      case HttpFailure::Kind::BodyTimeout:
        return Err{cloud_error_no_reply(fmt::format(
            "Failed reading the server response: the reply did not arrive within {} seconds", timeout_seconds))};
      case HttpFailure::Kind::Read:
        return Err{cloud_error_no_reply(fmt::format("Failed reading the server response: {}", f.message))};
      case HttpFailure::Kind::HeadTimeout:
        return Err{cloud_error_no_reply("The Velmora server took too long to respond. Try again.")};
      case HttpFailure::Kind::Connect:
        return Err{cloud_error_no_reply(fmt::format(
            "Can't reach the Velmora server at {}. Check your connection or the server address.", address))};
      case HttpFailure::Kind::Other:
        break;
    }
    return Err{cloud_error_no_reply(fmt::format("Network error talking to the Velmora server: {}", f.message))};
  }
  // The lossy UTF-8 copy is made before the wipe, so only the converted text survives.
  std::string text = utf8_lossy(reply->body);
  // A reply may carry a secret (a sign-in token, a temporary password): its raw bytes are
  // not left behind in freed memory.
  wipe(reply->body);

  // 7. Success.
  if (reply->status >= 200 && reply->status <= 299) return text;
  // 8. Refusal.
  return Err{cloud_error_from_status(reply->status, refusal_message(reply->status, text))};
}

CloudResult<nlohmann::json> cloud_request_json(const CloudConn& conn, HttpMethod method,
                                               std::string_view path,
                                               const std::optional<nlohmann::json>& body,
                                               uint32_t timeout_seconds) {
  auto text = cloud_request_text(conn, method, path, body, timeout_seconds);
  if (!text.ok()) return Err{std::move(text.error())};
  auto v = parse_reply_json(*text);
  // A parse failure is reported as an unexpected response, with the reader's line and column in
  // the message.
  if (!v.ok()) return Err{unexpected_response(v.error())};
  return std::move(*v);
}

}  // namespace vm
