/*
 * Holds the window's textures, its repaint requests and its fonts. A Texture frees its backend id
 * when it is destroyed. Repainter is shared with other threads and guards its state with one
 * mutex: an immediate request marks a change and wakes the window, a delayed one keeps only the
 * earliest deadline, and close() ends both. GuiContext sends each font rebuild queued while
 * drawing to the repainter, and passes the content scale on to the fonts.
 */
#include "app/gui_context.h"

#include <algorithm>
#include <utility>

#include "app/theme.h"

namespace vm {

Texture::Texture(std::string name, ImTextureID id, uint32_t width, uint32_t height,
                 std::shared_ptr<TextureBackend> backend)
    : name_(std::move(name)), id_(id), width_(width), height_(height), backend_(std::move(backend)) {}

Texture::~Texture() {
  // A texture made without a backend has nothing to release.
  if (backend_) backend_->destroy(id_);
}

float Texture::width_for_height(float h) const {
  // Height is clamped to 1 so that a zero-height image cannot divide by zero. For example, 200x100
  // at h=50 gives 100.
  return float(width_) / float(std::max<uint32_t>(height_, 1)) * h;
}

Repainter::Repainter(std::function<void()> wake) : wake_(std::move(wake)) {}

void Repainter::request_repaint() {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  next_ = SteadyClock::now();
  changed_ = true;
  // Waking under the lock keeps close() from racing with a wake of a dying window.
  if (wake_) wake_();
}

void Repainter::request_repaint_after(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  const auto at = SteadyClock::now() + delay;
  // Keeps the earliest deadline: asking for 50 ms when one is already due in 20 ms leaves 20 ms.
  if (!next_ || at < *next_) next_ = at;
}

std::optional<SteadyClock::time_point> Repainter::next_repaint() const {
  std::lock_guard lock(mutex_);
  return next_;
}

void Repainter::clear_due(SteadyClock::time_point now) {
  std::lock_guard lock(mutex_);
  // Clears only a deadline that has passed, so a later one set meanwhile survives.
  if (next_ && *next_ <= now) next_.reset();
}

bool Repainter::take_change() {
  std::lock_guard lock(mutex_);
  // Reports whether request_repaint ran since the last call, and resets that flag.
  return std::exchange(changed_, false);
}

void Repainter::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  // After this, both request methods return at once, so the window is never woken again.
  wake_ = nullptr;
}

GuiContext::GuiContext(std::shared_ptr<TextureBackend> textures,
                       std::shared_ptr<Repainter> repainter)
    : textures_(std::move(textures)), repainter_(std::move(repainter)) {
  // A size or character met while drawing is baked between frames: the next frame shows it.
  fonts_.set_on_rebuild_queued([r = repainter_.get()] {
    if (r) r->request_repaint();
  });
}

void GuiContext::set_content_scale(float scale) {
  set_ui_scale(scale);
  // The fonts take ui_scale() after it is set, not the raw scale.
  fonts_.set_scale(ui_scale());
}

TextureHandle GuiContext::register_texture(std::string name, const ColorImage& image) {
  // Without a backend the texture gets a null id but keeps the image's size.
  const ImTextureID id = textures_ ? textures_->create(image) : nullptr;
  return std::make_shared<Texture>(std::move(name), id, image.width, image.height, textures_);
}

std::optional<TextureHandle> load_texture_from_bytes(GuiContext& gui, std::string name,
                                                     std::span<const uint8_t> bytes) {
  auto image = decode_color_image(bytes);
  if (!image) return std::nullopt;
  return gui.register_texture(std::move(name), *image);
}

}  // namespace vm
