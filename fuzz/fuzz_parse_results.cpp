// Any page, however broken, must give a ParsedPage: no crash, no hang, bounded memory,
// and the list's own rules hold (numbered ranks, valid and unique IDs, a note).
//
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DVELMORA_FUZZ=ON -DVELMORA_GUI=OFF -DVELMORA_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_parse_results
//   build-fuzz/fuzz/fuzz_parse_results corpus/ tests/data/youtube -dict=fuzz/youtube_page.dict -max_total_time=240
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#include "youtube/page.h"
#include "youtube/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view page(reinterpret_cast<const char*>(data), size);
  for (bool include_shorts : {true, false}) {
    vm::ParsedPage parsed = vm::parse_results_html(page, include_shorts);
    if (parsed.notes.empty()) std::abort();
    std::unordered_set<std::string_view> ids;
    for (size_t i = 0; i < parsed.videos.size(); ++i) {
      const vm::VideoResult& v = parsed.videos[i];
      if (v.position != i + 1 || v.rank != i + 1) std::abort();
      if (!vm::is_video_id(v.video_id) || !ids.insert(v.video_id).second) std::abort();
      if (v.is_short && !include_shorts) std::abort();
    }
  }
  return 0;
}
