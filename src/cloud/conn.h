#pragma once
// What every server call shares without sending anything: the connection snapshot a worker
// carries, the failure it may end in, and the checks on addresses and tokens. Kept apart
// from the request routine so that the many headers that only pass these along do not pull
// in the JSON library.
#include <cstdint>
#include <string>
#include <string_view>

#include "cloud/server_address.h"  // normalize_base_url
#include "platform/result.h"

namespace vm {

inline constexpr std::string_view kAppVersion = "1.4.5";
inline constexpr std::string_view kUserAgent = "Velmora/1.4.5";

// The connection a server worker carries: a snapshot taken when the action starts.
struct CloudConn {
  std::string base_url;  // trimmed, without trailing "/"; empty when no address is set
  std::string token;     // sign-in token as stored; empty when signed out. Never log it.
};

// The failure of one server call.
struct CloudError {
  std::string message;      // shown to the user
  uint16_t status = 0;      // HTTP status of a refused reply; 0 when there was no usable reply
  bool unauthorized = false;  // status == 401
  // No reply came through (no connection, a time-out, a broken transfer): the server was
  // not reached, so whatever reply of it comes next answers this failure.
  bool no_reply = false;

  bool operator==(const CloudError&) const = default;
};

template <class T>
using CloudResult = Result<T, CloudError>;

// Every failure is made here: its message, which may carry the server's own text of any
// length, held to what an error's place shows (kMaxMessageChars).
CloudError cloud_error(std::string message, uint16_t status, bool unauthorized);
CloudError cloud_error_from_message(std::string message);
// A request that got no reply through.
CloudError cloud_error_no_reply(std::string message);
// A refused reply: the unauthorized flag follows from the status.
CloudError cloud_error_from_status(uint16_t status, std::string message);

// The address without the "user:password@" that may stand before its host, for showing it
// (diagnostics, the copied request payload); the text itself when it holds none.
std::string without_credentials(std::string_view address);
// The same for every address written in a longer text (a JSON payload), where an address
// also ends at white space or a double quote.
std::string without_credentials_in_text(std::string_view text);

// True for a token that may travel in a header: printable ASCII, no spaces, not empty.
bool is_valid_token(std::string_view token);

}  // namespace vm
