#include "cloud/default_api_url.h"

#include "platform/env.h"

namespace vm {

std::string default_api_url() {
  if (auto v = env_var("VELMORA_API_URL")) return *v;
  return VELMORA_DEFAULT_API_URL;
}

}  // namespace vm
