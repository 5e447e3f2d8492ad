#pragma once
// How the stand-in compresses its replies: at its encoders' fastest levels, so a reply costs
// time in proportion to its size whatever the client accepts.

#include <string>
#include <string_view>

#include "http_server.h"

namespace vm::server {

// The content coding a reply takes for a request's Accept-Encoding: "zstd" when the client
// names it (the fastest to make and to read), else "gzip" when it takes that, else "" (none).
std::string reply_encoding(std::string_view accept_encoding);

// Compresses a finished reply's body in that coding when its type is text or JSON and it
// carries no coding of its own, and sets its Content-Encoding.
void encode_reply(std::string_view accept_encoding, Response& res);

}  // namespace vm::server
