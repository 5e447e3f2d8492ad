#pragma once
// Reading the server's replies: refusals and JSON values.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vm {

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason_phrase(uint16_t status);

// The message of a refused reply: the body's string member "error" when the body is a JSON
// object that has one with more than white space in it, else "Server returned HTTP {} {}".
std::string refusal_message(uint16_t status, std::string_view body);

// One JSON value of any kind; only white space may follow it; arrays and objects nested 128
// levels deep fail. The error is the reader's message with its line and column.
Result<nlohmann::json> parse_reply_json(std::string_view text);

}  // namespace vm
