#pragma once
// A text form of a tokenised document (every event with its range and value, and the
// error), to compare the simdjson path with the strict tokeniser.
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "json/reader.h"

namespace vm::json::test {

inline std::string dump(const Document& doc) {
  std::string out;
  for (const Event& e : doc.events()) {
    out += fmt::format("{}@{}-{}", static_cast<int>(e.kind), e.begin, e.end);
    switch (e.kind) {
      case EventKind::Bool: out += e.b ? " true" : " false"; break;
      case EventKind::Unsigned: out += fmt::format(" u{}", e.u); break;
      case EventKind::Signed: out += fmt::format(" i{}", e.i); break;
      case EventKind::Float: {
        uint64_t bits;
        std::memcpy(&bits, &e.f, sizeof bits);
        out += fmt::format(" f{:016x}", bits);  // -0.0 and 0.0 differ
        break;
      }
      case EventKind::String:
      case EventKind::Key: out += fmt::format(" s{}:{}", e.s.len, doc.str(e)); break;
      case EventKind::Error: out += " " + doc.error(); break;
      default: break;
    }
    out += '\n';
  }
  return out;
}

// The strict tokeniser's events for the text.
inline std::string strict_dump(std::string_view text) { return dump(Document::tokenize_strict(text)); }

}  // namespace vm::json::test
