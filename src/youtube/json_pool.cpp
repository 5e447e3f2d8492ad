/*
 * Keeps up to kKeptJsonParsers idle simdjson parsers for reuse. A lease takes the most recently
 * returned one, or allocates a new one when none is idle, and gives it back on destruction. A
 * parser the full pool has no room for is deleted.
 */
#include "youtube/json_pool.h"

#include <mutex>
#include <vector>

namespace vm {
namespace {

struct Pool {
  std::mutex mutex;
  std::vector<simdjson::dom::parser*> idle;
};

// Made once and never destroyed: readings on detached threads may still run at exit.
Pool& pool() {
  static Pool* const instance = [] {
    auto* p = new Pool;
    p->idle.reserve(kKeptJsonParsers);
    return p;
  }();
  return *instance;
}

}  // namespace

JsonParserLease::JsonParserLease() : parser_(nullptr) {
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    if (!p.idle.empty()) {
      parser_ = p.idle.back();
      p.idle.pop_back();
    }
  }
  // The allocation happens after the lock is released, so other leases are not held up by it.
  if (parser_ == nullptr) parser_ = new simdjson::dom::parser;
}

JsonParserLease::~JsonParserLease() {
  {
    Pool& p = pool();
    std::lock_guard lock(p.mutex);
    // The cap bounds how many idle parsers, with their buffers, stay in memory between readings.
    if (p.idle.size() < kKeptJsonParsers) {
      p.idle.push_back(parser_);
      return;
    }
  }
  delete parser_;
}

// The count may change as soon as the lock is released.
size_t idle_json_parsers() {
  Pool& p = pool();
  std::lock_guard lock(p.mutex);
  return p.idle.size();
}

}  // namespace vm
