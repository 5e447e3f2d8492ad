#pragma once
// The result rows' thumbnails as textures, by video id. Each is decoded on its worker no
// larger than it is drawn, and they are kept within a byte budget: past it the least
// recently drawn go first (their textures freed), never one drawn in the latest frame. A
// thumbnail let go is fetched again when its row is drawn again, or when a later search
// lists its video among the first 40.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/gui_context.h"
#include "app/image.h"

namespace vm {

struct App;
struct ThumbnailLoaded;
struct VideoResult;

// The place a thumbnail is drawn in, in points.
inline constexpr float kThumbnailWidth = 144.f, kThumbnailHeight = 81.f;
// The pixel bytes kept for thumbnails: some 700 at 100 % (144 x 81 pixels, 46 KB each), 180
// at 200 %: many searches' worth, and always more than one search's 40.
inline constexpr uint64_t kThumbnailCacheBytes = uint64_t{32} << 20;

// One thumbnail to fetch: the video, the address, and the pixels it is drawn at.
struct ThumbnailRequest {
  std::string video_id;
  std::string url;
  ImageSize box;
  bool operator==(const ThumbnailRequest&) const = default;
};

struct ThumbnailSlot {
  TextureHandle texture;
  uint64_t last_drawn = 0;  // the frame that drew it last (or the latest one when it arrived)
};

struct ThumbnailCache {
  std::map<std::string, ThumbnailSlot> slots;  // the thumbnails held, by video id
  // Ids asked for and not let go since: never asked for again (a failed fetch stays here).
  std::set<std::string> requested;
  // Ids whose thumbnail was let go for the budget: asked for again once drawn.
  std::set<std::string> dropped;
  // Thumbnails rows drawn in this frame want back, started once the rows are drawn.
  std::vector<ThumbnailRequest> wanted;
  uint64_t budget_bytes = kThumbnailCacheBytes;
  uint64_t frame = 0;  // counts the window's frames

  // The texture of a video id, or none.
  const Texture* texture(const std::string& video_id) const;
  // Pixel bytes held by the textures.
  uint64_t held_bytes() const;
};

// The pixels a thumbnail is drawn at, at the window's scale now.
ImageSize thumbnail_pixels();

// Cuts the requests, in order, into at most four pieces of ceil(n / 4).
std::vector<std::vector<ThumbnailRequest>> thumbnail_pieces(std::vector<ThumbnailRequest> jobs);
// Starts a worker for each piece.
void start_thumbnail_workers(App& app, GuiContext& gui, std::vector<std::vector<ThumbnailRequest>> pieces);

// A frame of the window begins (once its messages are applied): thumbnails drawn in it are
// stamped with it.
void begin_thumbnail_frame(App& app);
// The texture a row draws for its video (none: the placeholder), marked as drawn now. A
// thumbnail let go for the budget is asked for again, once, while thumbnails are loaded.
const Texture* thumbnail_to_draw(App& app, const VideoResult& video);
// Starts the fetches the rows drawn in this frame asked for.
void start_wanted_thumbnails(App& app, GuiContext& gui);

// A fetched thumbnail becomes the texture "thumb_{id}" (replacing one held before), and the
// least recently drawn beyond the budget are let go.
void apply_thumbnail_loaded(App& app, GuiContext& gui, ThumbnailLoaded& m);
void trim_thumbnails(ThumbnailCache& cache);

}  // namespace vm
