#pragma once
// Picture bytes (PNG, JPEG, BMP, WebP) to RGBA pixels, and pixels to textures.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vm {

// 8-bit RGBA, rows top to bottom, straight (not premultiplied) alpha: the OpenGL back end
// blends straight colours. A fully transparent pixel is stored as transparent black.
struct ColorImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes

  bool operator==(const ColorImage&) const = default;
};

// Nothing when the bytes are not a PNG, JPEG, BMP or WebP picture that decodes.
// Keeps no state; safe on any thread.
std::optional<ColorImage> decode_color_image(std::span<const uint8_t> bytes);

}  // namespace vm
