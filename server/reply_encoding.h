#pragma once
// How the stand-in compresses its replies: itself, at its encoders' fastest levels, so a
// reply costs time in proportion to its size whatever the client accepts. httplib on its own
// picks Brotli at its highest quality, seconds for a list of a few megabytes.
#include <httplib.h>

#include <string>
#include <string_view>

namespace vm::server {

// The content coding a reply takes for a request's Accept-Encoding: "zstd" when the client
// names it (the fastest to make and to read), else "gzip" when it takes that, else "" (none).
std::string reply_encoding(std::string_view accept_encoding);

// Compresses a finished reply's body in that coding when its type is text or JSON and it
// carries no coding or range of its own, and sets its Content-Encoding and Content-Length.
void encode_reply(std::string_view accept_encoding, httplib::Response& res);

}  // namespace vm::server
