/*
 * Keeps QA screenshots as GUI textures keyed by file path, each path held in a ShotSlot inside the
 * App's ScreenshotCache. The first lookup of a path reads only the file's head to learn its size
 * or why it cannot be shown. show_qa_screenshot starts at most one worker decode at a time, tagged
 * with a ticket. apply_qa_screenshot_decoded takes the result on the GUI thread, turns it into a
 * texture and then trims the cache to its byte budget. `clock`, `next_ticket` and `decoding` are
 * state shared across these calls.
 */
#include "app/screenshot_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/app.h"
#include "app/texture_budget.h"
#include "app/worker.h"
#include "platform/error_text.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vm {
namespace {

constexpr std::string_view kUnreadable = "the file is not a picture that can be read.";
constexpr std::string_view kDamaged = "the picture could not be decoded: its file is damaged.";

std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Only Ready slots count against the budget; waiting, decoding or refused slots hold no pixels.
uint64_t pixel_bytes(const ShotSlot& s) { return s.state == ShotState::Ready ? texture_bytes(s.texture) : 0; }

// The size from the file's first bytes; the slot says why when there is nothing to decode.
void read_header(ShotSlot& s, const std::string& path) {
  auto head = read_file_head(path_from_utf8(path), kScreenshotHeadBytes);
  if (!head.ok()) {
    // No file to show: a missing one is told as such; for any other the report's own
    // screenshot text speaks.
    s.state = head.error() == std::errc::no_such_file_or_directory ? ShotState::Gone : ShotState::NotShown;
    return;
  }
  // A head that reads but holds no size the reader recognises gets a user-facing reason, unlike a
  // missing file, which gets none.
  const auto size = read_image_size(bytes_of(*head));
  if (!size) {
    s.state = ShotState::NotShown;
    s.reason = kUnreadable;
    return;
  }
  s.size = *size;
  // A size the header reports but the view will not decode is refused here, so the slot never
  // reaches Waiting and no decode is started for it.
  if (auto refused = screenshot_refusal(*size)) {
    s.state = ShotState::NotShown;
    s.reason = std::move(*refused);
  }
}

ShotSlot& slot_of(ScreenshotCache& cache, const std::string& path) {
  // The header is read only when the slot is created; a later change to the file is seen only
  // after drop or trimming removes the slot.
  auto [it, made] = cache.slots.try_emplace(path);
  if (made) read_header(it->second, path);
  return it->second;
}

}  // namespace

uint64_t ScreenshotCache::held_bytes() const {
  uint64_t n = 0;
  for (const auto& [path, slot] : slots) n += pixel_bytes(slot);
  return n;
}

void ScreenshotCache::drop(const std::string& path) { slots.erase(path); }

std::optional<std::string> screenshot_refusal(ImageSize size) {
  if (size.width > kMaxImageSide || size.height > kMaxImageSide)
    return fmt::format(
        "not shown here: it is {} \u00d7 {} pixels, and pictures wider or higher than {} pixels are not shown. "
        "\"Open Screenshot\" shows it full size.",
        size.width, size.height, kMaxImageSide);
  // The product is taken in 64 bits so it cannot wrap. For example, 5000 × 4000 = 20,000,000 is
  // over 4096 × 4096 = 16,777,216 and is refused, and the text prints 16.8 million, provided both
  // sides are within kMaxImageSide.
  if (uint64_t{size.width} * size.height > kScreenshotMaxPixels)
    return fmt::format(
        "not shown here: it is {} \u00d7 {} pixels, more than the {:.1f} million ({} \u00d7 {}) this view "
        "decodes, to keep memory use low. \"Open Screenshot\" shows it full size.",
        size.width, size.height, double(kScreenshotMaxPixels) / 1e6, kScreenshotMaxPixelSide,
        kScreenshotMaxPixelSide);
  return std::nullopt;
}

const ShotSlot& qa_screenshot_slot(App& app, const std::string& path) {
  return slot_of(app.qa_screenshot_textures, path);
}

const ShotSlot& show_qa_screenshot(App& app, GuiContext& gui, const std::string& path) {
  ScreenshotCache& cache = app.qa_screenshot_textures;
  ShotSlot& slot = slot_of(cache, path);
  // Every showing advances the clock, so the largest last_shown marks the picture drawn most
  // recently.
  slot.last_shown = ++cache.clock;
  // One decode at a time: each may hold a large picture twice over while it runs.
  if (slot.state == ShotState::Waiting && !cache.decoding) {
    slot.state = ShotState::Decoding;
    // Tickets only grow, so a slot dropped and made again gets a new ticket, and a late result for
    // the old one no longer matches.
    slot.ticket = ++cache.next_ticket;
    cache.decoding = slot.ticket;
    spawn_worker([path, ticket = slot.ticket, link = app.unbound_link(gui)]() mutable {
      link.post(decode_qa_screenshot_file(std::move(path), ticket));
    });
  }
  return slot;
}

QaScreenshotDecoded decode_qa_screenshot_file(std::string path, uint64_t ticket) {
  QaScreenshotDecoded out{std::move(path), ticket, std::nullopt, {}};
  auto file = read_file_bytes(path_from_utf8(out.path), kScreenshotMaxFileBytes);
  if (!file.ok()) {
    if (file.error() == std::errc::file_too_large)
      out.reason = fmt::format("the file is larger than {} MB.", kScreenshotMaxFileBytes >> 20);
    else if (file.error() != std::errc::no_such_file_or_directory)
      out.reason = fmt::format("the file could not be read ({}).", error_text(file.error()));
    return out;  // no reason: gone since its header was read
  }
  const auto bytes = bytes_of(file->view());
  // The file may have changed since its header was read.
  const auto size = read_image_size(bytes);
  if (!size) {
    out.reason = kUnreadable;
    return out;
  }
  if (auto refused = screenshot_refusal(*size)) {
    out.reason = std::move(*refused);
    return out;
  }
  out.image = decode_color_image(bytes, kMaxImageSide);
  if (!out.image) out.reason = kDamaged;
  return out;
}

void apply_qa_screenshot_decoded(App& app, GuiContext& gui, QaScreenshotDecoded& m) {
  ScreenshotCache& cache = app.qa_screenshot_textures;
  // The gate opens for any matching result, even one whose slot was dropped, so the next Waiting
  // slot can start its decode when it is shown again.
  if (cache.decoding == m.ticket) cache.decoding.reset();
  const auto it = cache.slots.find(m.path);
  // The result is ignored unless the slot still exists and is still waiting on this very decode.
  if (it == cache.slots.end() || it->second.ticket != m.ticket || it->second.state != ShotState::Decoding) return;
  ShotSlot& slot = it->second;
  if (m.image) {
    slot.size = ImageSize{m.image->width, m.image->height};
    slot.texture = gui.register_texture("qa_" + m.path, *m.image);
    slot.state = ShotState::Ready;
  } else {
    slot.state = m.reason.empty() ? ShotState::Gone : ShotState::NotShown;
    slot.reason = std::move(m.reason);
  }
  // The decoded pixels are released once the texture is registered.
  m.image.reset();
  trim_screenshots(cache);
}

void trim_screenshots(ScreenshotCache& cache) {
  uint64_t newest = 0;  // the picture shown last stays
  for (const auto& [path, slot] : cache.slots) newest = std::max(newest, slot.last_shown);
  // Shown again, a picture let go is read and decoded again.
  trim_least_recently_drawn(
      cache.slots, cache.budget_bytes, newest, pixel_bytes, [](const ShotSlot& s) { return s.last_shown; },
      [&](auto it) { cache.slots.erase(it); });
}

}  // namespace vm
