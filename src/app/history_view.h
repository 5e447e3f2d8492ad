#pragma once
// What the History tab keeps between frames: the height of each card as last drawn, so the
// cards out of view only take their place instead of being laid out every frame.
#include <cstddef>
#include <string>
#include <vector>

namespace vm {

struct HistoryView {
  std::vector<float> heights;  // per entry, gap included; 0: not drawn yet
  float width = 0.f;           // the width they were measured at
  // The list they were measured for: its length and its newest entry (a new check moves
  // every entry down one place).
  size_t count = 0;
  std::string newest;
};

}  // namespace vm
