#include "cloud/default_api_url.h"

#include "cloud/server_address.h"
#include "platform/env.h"
#include "platform/utf8.h"

namespace vm {

std::string default_api_url() {
  // A blank variable falls back to the built-in address; one of slashes only gives "".
  if (auto v = env_var("VELMORA_API_URL")) {
    std::string_view t = trim_white_space(*v);
    if (!t.empty()) return normalize_base_url(t);
  }
  return normalize_base_url(VELMORA_DEFAULT_API_URL);
}

}  // namespace vm
