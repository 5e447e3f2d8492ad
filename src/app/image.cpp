#include "app/image.h"

#include <stb_image.h>
#include <webp/decode.h>

#include <cstring>

namespace vm {
namespace {

enum class Format { Unknown, Png, Jpeg, Bmp, Webp };

// The format by its signature. stb_image would also take TGA and others, whose weak
// headers can make an HTML error page look like a picture, so only these four pass.
Format sniff(std::span<const uint8_t> b) {
  auto starts = [&](const char* sig, size_t n, size_t at = 0) {
    return b.size() >= at + n && std::memcmp(b.data() + at, sig, n) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
  if (starts("\xff\xd8\xff", 3)) return Format::Jpeg;
  if (starts("BM", 2) && b.size() >= 26) return Format::Bmp;
  if (starts("RIFF", 4) && starts("WEBP", 4, 8)) return Format::Webp;
  return Format::Unknown;
}

void clear_invisible(ColorImage& img) {
  for (size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    if (img.rgba[i + 3] == 0) img.rgba[i] = img.rgba[i + 1] = img.rgba[i + 2] = 0;
  }
}

}  // namespace

std::optional<ImageSize> read_image_size(std::span<const uint8_t> bytes) {
  const Format format = sniff(bytes);
  if (format == Format::Unknown || bytes.size() > size_t(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0;
  if (format == Format::Webp) {
    if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::nullopt;
  } else {
    int channels = 0;
    if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels)) return std::nullopt;
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  return ImageSize{uint32_t(w), uint32_t(h)};
}

std::optional<ColorImage> decode_color_image(std::span<const uint8_t> bytes, uint32_t max_side) {
  const Format format = sniff(bytes);
  if (format == Format::Unknown || bytes.size() > size_t(INT32_MAX)) return std::nullopt;
  const auto size = read_image_size(bytes);
  if (!size || size->width > max_side || size->height > max_side) return std::nullopt;
  ColorImage img;
  if (format == Format::Webp) {
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeRGBA(bytes.data(), bytes.size(), &w, &h);
    if (!px) return std::nullopt;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    WebPFree(px);
  } else {
    int w = 0, h = 0, channels = 0;
    stbi_uc* px = stbi_load_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels, 4);
    if (!px) return std::nullopt;
    img.width = uint32_t(w);
    img.height = uint32_t(h);
    img.rgba.assign(px, px + size_t(w) * size_t(h) * 4);
    stbi_image_free(px);
  }
  if (img.width == 0 || img.height == 0) return std::nullopt;
  clear_invisible(img);
  return img;
}

}  // namespace vm
