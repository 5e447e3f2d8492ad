#pragma once
// Reading the server's replies: refusals and JSON values.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace vm {

// The values (tokens) a reply may hold, counted before any is laid out for reading: three times
// the fullest reply the program keeps (150 research reports at their lists' counts, some 2.5
// million values), while 8 million events of 24 bytes keep a reply at the 32 MiB cap from
// costing much more than 350 MB to read.
inline constexpr uint64_t kMaxReplyValues = 8'000'000;

// The standard reason phrase of an HTTP status, or "<unknown status code>".
std::string_view http_reason_phrase(uint16_t status);

// The message of a refused reply: the body's string member "error" when the body is a JSON
// object that has one with more than white space in it, else "Server returned HTTP {} {}".
std::string refusal_message(uint16_t status, std::string_view body);

// The values a reply read whole as a tree may hold (parse_reply_json: the short replies of
// actions and refusals, a few members each): a tree takes up to some 100 bytes a value.
inline constexpr uint64_t kMaxReplyTreeValues = 1'000'000;

// One JSON value of any kind; only white space may follow it; arrays and objects nested 128
// levels deep fail, and so does a value past kMaxReplyTreeValues. The error is the reader's
// message with its line and column.
Result<nlohmann::json> parse_reply_json(std::string_view text);

}  // namespace vm
