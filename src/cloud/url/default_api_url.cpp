#include "cloud/default_api_url.h"

#include "platform/env.h"
#include "platform/utf8.h"

namespace vm {

namespace {
std::string without_trailing_slashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}
}  // namespace

std::string default_api_url() {
  // A blank variable falls back to the built-in address; one of slashes only gives "".
  if (auto v = env_var("VELMORA_API_URL")) {
    std::string_view t = trim_white_space(*v);
    if (!t.empty()) return without_trailing_slashes(t);
  }
  return without_trailing_slashes(VELMORA_DEFAULT_API_URL);
}

}  // namespace vm
