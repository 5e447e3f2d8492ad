/*
 * Holds thumbnail textures by video id and decides when to fetch them again. Each frame,
 * begin_thumbnail_frame advances the counter, rows call thumbnail_to_draw to stamp held textures
 * or queue dropped ones, and start_wanted_thumbnails splits that queue across workers. Results
 * return through apply_thumbnail_loaded, which uploads the texture and trims to the byte budget.
 */
#include "app/thumbnail_cache.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include "app/app.h"
#include "app/pump.h"
#include "app/texture_budget.h"
#include "app/theme.h"
#include "app/worker.h"

namespace vm {

const Texture* ThumbnailCache::texture(const std::string& video_id) const {
  const auto it = slots.find(video_id);
  return it == slots.end() ? nullptr : it->second.texture.get();
}

uint64_t ThumbnailCache::held_bytes() const {
  uint64_t n = 0;
  for (const auto& [id, slot] : slots) n += texture_bytes(slot.texture);
  return n;
}

ImageSize thumbnail_pixels() {
  // Rounded up so the pixel box covers the drawn area: at scale 1.5, 81 points become 121.5 and
  // then 122 pixels.
  return ImageSize{uint32_t(std::ceil(scaled(kThumbnailWidth))), uint32_t(std::ceil(scaled(kThumbnailHeight)))};
}

std::vector<std::vector<ThumbnailRequest>> thumbnail_pieces(std::vector<ThumbnailRequest> jobs) {
  std::vector<std::vector<ThumbnailRequest>> pieces;
  if (jobs.empty()) return pieces;
  // per is ceil(n / 4), so 5 jobs give pieces of 2, 2 and 1: three pieces, not four.
  const size_t per = (jobs.size() + 3) / 4;
  for (size_t i = 0; i < jobs.size(); i += per)
    pieces.emplace_back(std::make_move_iterator(jobs.begin() + std::ptrdiff_t(i)),
                        std::make_move_iterator(jobs.begin() + std::ptrdiff_t(std::min(jobs.size(), i + per))));
  return pieces;
}

void start_thumbnail_workers(App& app, GuiContext& gui, std::vector<std::vector<ThumbnailRequest>> pieces) {
  for (auto& piece : pieces)
    spawn_worker([piece = std::move(piece), link = app.unbound_link(gui)]() mutable {
      thumbnail_worker(std::move(piece), std::move(link));
    });
}

void begin_thumbnail_frame(App& app) { ++app.thumbnails.frame; }

const Texture* thumbnail_to_draw(App& app, const VideoResult& video) {
  ThumbnailCache& cache = app.thumbnails;
  const auto it = cache.slots.find(video.video_id);
  if (it != cache.slots.end()) {
    it->second.last_drawn = cache.frame;
    return it->second.texture.get();
  }
  // Once: from here on it is asked for, until it arrives or is let go again.
  if (app.config.load_thumbnails && cache.dropped.erase(video.video_id) > 0) {
    cache.requested.insert(video.video_id);
    cache.wanted.push_back({video.video_id, video.thumbnail_url, thumbnail_pixels()});
  }
  return nullptr;
}

void start_wanted_thumbnails(App& app, GuiContext& gui) {
  if (app.thumbnails.wanted.empty()) return;
  // std::exchange leaves wanted empty, so a second call in the same frame starts nothing twice.
  start_thumbnail_workers(app, gui, thumbnail_pieces(std::exchange(app.thumbnails.wanted, {})));
}

void apply_thumbnail_loaded(App& app, GuiContext& gui, ThumbnailLoaded& m) {
  ThumbnailCache& cache = app.thumbnails;
  ThumbnailSlot& slot = cache.slots[m.video_id];
  slot.texture = gui.register_texture("thumb_" + m.video_id, m.image);
  // As if drawn in the latest frame: it stays at least until the next frame has drawn the rows.
  slot.last_drawn = cache.frame;
  cache.dropped.erase(m.video_id);
  // The pixels are freed once registered; the slot keeps only the texture.
  m.image = {};
  trim_thumbnails(cache);
}

void trim_thumbnails(ThumbnailCache& cache) {
  trim_least_recently_drawn(
      cache.slots, cache.budget_bytes, cache.frame, [](const ThumbnailSlot& s) { return texture_bytes(s.texture); },
      [](const ThumbnailSlot& s) { return s.last_drawn; },
      [&](auto it) {
        // Moving the id from requested to dropped is what lets thumbnail_to_draw ask for it again.
        cache.requested.erase(it->first);
        cache.dropped.insert(it->first);
        cache.slots.erase(it);
      });
}

}  // namespace vm
