#include "cloud/server_address.h"

#include <algorithm>
#include <optional>

#include "platform/http.h"
#include "platform/utf8.h"

namespace vm {

namespace {

// Host names are told apart without regard to case. Only ASCII is folded: the Windows build
// carries no IDNA tables, and a host outside ASCII folded on one system only would make the
// same record read differently on the two.
std::string folded_host(std::string host) {
  std::transform(host.begin(), host.end(), host.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return host;
}

// What names the server in a settled address, as the parser reads it; nothing when it does
// not read it.
std::optional<UrlParts> server_of(const std::string& settled) {
  auto parts = url_parts(settled);
  if (!parts) return std::nullopt;
  parts->host = folded_host(std::move(parts->host));
  return std::move(*parts);
}

}  // namespace

std::string normalize_base_url(std::string_view address) {
  std::string_view s = trim_white_space(address);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

bool same_server(std::string_view a, std::string_view b) {
  const std::string sa = normalize_base_url(a), sb = normalize_base_url(b);
  if (sa == sb) return true;
  const auto pa = server_of(sa), pb = server_of(sb);
  return pa && pb && *pa == *pb;
}

}  // namespace vm
