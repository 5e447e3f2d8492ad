#pragma once
// Pictures kept as textures within a byte budget, least recently drawn first to go: the one
// rule for the QA screenshots and the result thumbnails.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/gui_context.h"

namespace vm {

// The pixel bytes a texture holds (4 a pixel); 0 for none.
inline uint64_t texture_bytes(const TextureHandle& texture) {
  return texture ? uint64_t{texture->width()} * texture->height() * 4 : 0;
}

// Lets go of the least recently drawn entries of `slots` (a map) until the bytes they hold
// fit `budget`: `drop` erases one (its texture is freed with its last handle). Entries
// stamped `keep_from` or later stay whatever they hold, so that nothing on screen goes.
// `bytes_of` and `stamp_of` read a slot.
template <class Map, class BytesOf, class StampOf, class Drop>
void trim_least_recently_drawn(Map& slots, uint64_t budget, uint64_t keep_from, BytesOf bytes_of,
                               StampOf stamp_of, Drop drop) {
  using Iter = typename Map::iterator;
  uint64_t held = 0;
  std::vector<Iter> holding;
  for (Iter it = slots.begin(); it != slots.end(); ++it) {
    const uint64_t n = bytes_of(it->second);
    if (n == 0) continue;
    held += n;
    holding.push_back(it);
  }
  if (held <= budget) return;
  std::sort(holding.begin(), holding.end(), [&](Iter a, Iter b) { return stamp_of(a->second) < stamp_of(b->second); });
  for (Iter it : holding) {
    if (held <= budget || stamp_of(it->second) >= keep_from) break;
    held -= bytes_of(it->second);
    drop(it);
  }
}

}  // namespace vm
