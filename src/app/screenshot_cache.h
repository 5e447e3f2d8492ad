#pragma once
// QA screenshots as textures, by file path. A file's size is read from its header on the
// GUI thread (a few bytes); its pixels are decoded on a worker, one at a time, and only
// the upload happens on the GUI thread. Decoded pictures are kept within a byte budget:
// the one shown last always stays, the others go least recently shown first, and a
// picture shown again after it went is decoded again.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "app/gui_context.h"
#include "app/image.h"

namespace vm {

struct App;
struct QaScreenshotDecoded;

// The most pixels a screenshot may have to be shown (4096 x 4096, or 1920 x 8192): 64 MiB
// once decoded. A larger one is opened full size outside the program.
inline constexpr uint32_t kScreenshotMaxPixelSide = 4096;
inline constexpr uint64_t kScreenshotMaxPixels = uint64_t{kScreenshotMaxPixelSide} * kScreenshotMaxPixelSide;
// The decoded bytes (4 a pixel) kept for screenshots not on screen: a handful of ordinary
// 1920 x 1080 ones (8 MiB each), or one at the pixel limit.
inline constexpr uint64_t kScreenshotCacheBytes = uint64_t{64} << 20;
// How much of a file is read on the GUI thread to learn its size: a PNG's size is in its
// first 33 bytes; this is room for a JPEG's metadata before its size.
inline constexpr size_t kScreenshotHeadBytes = 64 * 1024;
// Files larger than this are not read at all (the largest screenshot text saves ~15 MiB).
inline constexpr uint64_t kScreenshotMaxFileBytes = uint64_t{64} << 20;

enum class ShotState : uint8_t {
  Waiting,   // its decode has not started (another one runs)
  Decoding,  // a worker decodes it
  Ready,     // `texture` holds it
  NotShown,  // `reason` says why, or nothing when there is no file to show
  Gone,      // no file at the path (deleted or moved since it was saved)
};

struct ShotSlot {
  ShotState state = ShotState::Waiting;
  ImageSize size;          // as the header gives it
  TextureHandle texture;   // Ready
  std::string reason;      // NotShown: the text for the user; empty for a missing file
  uint64_t ticket = 0;     // the decode started for it
  uint64_t last_shown = 0;
};

struct ScreenshotCache {
  std::map<std::string, ShotSlot> slots;
  uint64_t budget_bytes = kScreenshotCacheBytes;
  uint64_t clock = 0;                   // counts showings, for least recently shown
  uint64_t next_ticket = 0;
  std::optional<uint64_t> decoding;     // the ticket of the decode under way

  // Pixel bytes held by the textures of ready slots.
  uint64_t held_bytes() const;
  // Forgets the path (a new file was written under it); a decode under way for it is
  // ignored when it arrives.
  void drop(const std::string& path);
};

// Why a picture of that size is not shown, or nothing when it may be.
std::optional<std::string> screenshot_refusal(ImageSize size);

// The slot of a screenshot file, made (its header read) on first use, without decoding it:
// enough to tell whether the file is there.
const ShotSlot& qa_screenshot_slot(App& app, const std::string& path);

// The slot of the screenshot file to show now, made on its first showing: the header is
// read here and the decode starts on a worker when no other decode runs. Marks it as the
// one shown last, and lets go of the least recently shown pictures beyond the budget.
// The path must be one the program may read (its own screenshot file).
const ShotSlot& show_qa_screenshot(App& app, GuiContext& gui, const std::string& path);

// The worker's part: reads and decodes the file; the message for the pump.
QaScreenshotDecoded decode_qa_screenshot_file(std::string path, uint64_t ticket);

// Applies a finished decode (GUI thread): the picture becomes a texture, or the slot says
// why there is none; a result for a dropped or replaced slot is let go.
void apply_qa_screenshot_decoded(App& app, GuiContext& gui, QaScreenshotDecoded& m);

// Lets go of the least recently shown pictures until the budget holds them, never the one
// shown last.
void trim_screenshots(ScreenshotCache& cache);

}  // namespace vm
