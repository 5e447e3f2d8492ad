#include "platform/env.h"

#include <cstdlib>

#include "platform/utf8.h"

namespace vm {

std::optional<std::string> env_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  std::string s(v);
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace vm
