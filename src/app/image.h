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

// Pictures wider or higher than this are refused before decoding: their header alone
// could ask for gigabytes of pixels.
inline constexpr uint32_t kMaxImageSide = 8192;

struct ImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// Width and height as the picture's header gives them (PNG, JPEG, BMP, WebP), without
// decoding the pixels; nothing when the bytes are none of those or the header is unreadable.
std::optional<ImageSize> read_image_size(std::span<const uint8_t> bytes);

// Nothing when the bytes are not a PNG, JPEG, BMP or WebP picture that decodes, or when its
// header says it is wider or higher than `max_side` (refused before any pixel is decoded).
// Keeps no state; safe on any thread.
std::optional<ColorImage> decode_color_image(std::span<const uint8_t> bytes,
                                             uint32_t max_side = kMaxImageSide);

// As decode_color_image, for a picture drawn stretched over a box of `box` pixels: each side
// comes out at most the box's (a smaller one stays). A JPEG is decoded scaled down by
// 1/2, 1/4 or 1/8 and a WebP at the box's size, so a large picture never needs its full
// pixels in memory; a PNG or BMP is decoded whole and then shrunk. An empty box limits nothing.
std::optional<ColorImage> decode_color_image_within(std::span<const uint8_t> bytes, ImageSize box,
                                                    uint32_t max_side = kMaxImageSide);

// The picture with each side cut to at most the box's, averaging the pixels each new one
// covers (weighted by their opacity); a picture that fits, or an empty box, leaves it as it is.
ColorImage shrink_to(ColorImage image, ImageSize box);

}  // namespace vm
