#pragma once
// simdjson parsers lent to one reading at a time and kept, with the buffers they have
// grown, for the next reading on whichever thread: each search runs on a new thread, and
// a parser of its own would start cold every time.
#include <cstddef>

#include <simdjson.h>

namespace vm {

// At most this many idle parsers are kept; more readings at once make parsers of their own.
inline constexpr size_t kKeptJsonParsers = 4;

class JsonParserLease {
 public:
  JsonParserLease();   // a kept parser, or a new one when none is idle
  ~JsonParserLease();  // given back for the next reading
  JsonParserLease(const JsonParserLease&) = delete;
  JsonParserLease& operator=(const JsonParserLease&) = delete;

  simdjson::dom::parser& parser() { return *parser_; }

 private:
  simdjson::dom::parser* parser_;
};

// How many parsers are idle in the pool now.
size_t idle_json_parsers();

}  // namespace vm
