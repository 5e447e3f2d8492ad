#pragma once
#include <string>

namespace vm {

// The server address from VELMORA_API_URL, else the built-in default of this build.
std::string default_api_url();

}  // namespace vm
