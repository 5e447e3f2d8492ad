#include "app/image.h"

#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

// BMP only: stb_image's other decoders are not compiled in, and its functions stay private
// to this file, apart from the copy Dear ImGui links.
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
#include <stb/stb_image.h>
#define STB_IMAGE_RESIZE_STATIC
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace vm {
namespace {

enum class Format { Unknown, Png, Jpeg, Bmp, Webp };

// The format by its signature: only these four pass, so that no weak header (TGA and the
// like) can make an HTML error page look like a picture.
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

uint32_t big_endian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// A PNG's size is in its first chunk, which must be IHDR; the rest of the file is not needed,
// so the first bytes of a large file are enough.
std::optional<ImageSize> png_size(std::span<const uint8_t> b) {
  if (b.size() < 8 + 8 + 13 || big_endian32(b.data() + 8) != 13 || std::memcmp(b.data() + 12, "IHDR", 4) != 0)
    return std::nullopt;
  const uint32_t w = big_endian32(b.data() + 16), h = big_endian32(b.data() + 20);
  if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu) return std::nullopt;
  return ImageSize{w, h};
}

struct TjDeleter {
  void operator()(void* h) const { tjDestroy(h); }
};
using TjHandle = std::unique_ptr<void, TjDeleter>;

std::optional<ImageSize> jpeg_size(tjhandle tj, std::span<const uint8_t> b) {
  int w = 0, h = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, b.data(), static_cast<unsigned long>(b.size()), &w, &h, &subsamp, &colorspace) != 0)
    return std::nullopt;
  if (w <= 0 || h <= 0) return std::nullopt;
  return ImageSize{uint32_t(w), uint32_t(h)};
}

// The smallest size TurboJPEG can decode the picture at that still covers the box (or its
// own size, where the box is larger), so that the last step only shrinks.
ImageSize jpeg_scaled_size(ImageSize full, ImageSize box) {
  const uint32_t want_w = std::min(full.width, box.width), want_h = std::min(full.height, box.height);
  ImageSize best = full;
  int count = 0;
  const tjscalingfactor* factors = tjGetScalingFactors(&count);
  for (int i = 0; factors && i < count; ++i) {
    const tjscalingfactor f = factors[i];
    if (f.num >= f.denom) continue;  // never larger
    const auto w = uint32_t(TJSCALED(int(full.width), f)), h = uint32_t(TJSCALED(int(full.height), f));
    if (w >= want_w && h >= want_h && uint64_t{w} * h < uint64_t{best.width} * best.height) best = ImageSize{w, h};
  }
  return best;
}

std::optional<ColorImage> decode_jpeg(std::span<const uint8_t> b, uint32_t max_side,
                                      std::optional<ImageSize> box = std::nullopt) {
  TjHandle tj(tjInitDecompress());
  if (!tj) return std::nullopt;
  const auto size = jpeg_size(tj.get(), b);
  if (!size || size->width > max_side || size->height > max_side) return std::nullopt;
  const ImageSize out = box ? jpeg_scaled_size(*size, *box) : *size;
  ColorImage img{out.width, out.height, std::vector<uint8_t>(size_t(out.width) * out.height * 4)};
  // A progressive picture may carry any number of scans, each a pass over every pixel.
  if (tjDecompress2(tj.get(), b.data(), static_cast<unsigned long>(b.size()), img.rgba.data(), int(img.width), 0,
                    int(img.height), TJPF_RGBA, TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
    return std::nullopt;
  return img;
}

std::optional<ColorImage> decode_png(std::span<const uint8_t> b, uint32_t max_side) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, b.data(), b.size())) return std::nullopt;
  if (png.width == 0 || png.height == 0 || png.width > max_side || png.height > max_side) {
    png_image_free(&png);
    return std::nullopt;
  }
  png.format = PNG_FORMAT_RGBA;
  ColorImage img{png.width, png.height, std::vector<uint8_t>(PNG_IMAGE_SIZE(png))};
  if (!png_image_finish_read(&png, nullptr, img.rgba.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return img;
}

uint32_t little_endian(const uint8_t* p, int n) {
  uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// A picture of palette indices whose palette has fewer colours than its indices can name:
// stb_image would look such an index up in the unfilled rest of its table.
bool bmp_palette_short(std::span<const uint8_t> b) {
  if (b.size() < 30) return true;
  const uint32_t offset = little_endian(&b[10], 4), header = little_endian(&b[14], 4);
  const uint32_t bits = header == 12 ? little_endian(&b[24], 2) : little_endian(&b[28], 2);
  if (bits == 0 || bits > 8) return false;
  if (offset < 14 + header) return true;
  const uint32_t colours = (offset - 14 - header) / (header == 12 ? 3 : 4);
  return colours < (1u << bits);
}

std::optional<ColorImage> decode_bmp(std::span<const uint8_t> b) {
  if (bmp_palette_short(b)) return std::nullopt;
  int w = 0, h = 0, channels = 0;
  stbi_uc* px = stbi_load_from_memory(b.data(), int(b.size()), &w, &h, &channels, 4);
  if (!px) return std::nullopt;
  ColorImage img{uint32_t(w), uint32_t(h), std::vector<uint8_t>(px, px + size_t(w) * size_t(h) * 4)};
  stbi_image_free(px);
  return img;
}

std::optional<ColorImage> decode_webp(std::span<const uint8_t> b, std::optional<ImageSize> box = std::nullopt) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config) || WebPGetFeatures(b.data(), b.size(), &config.input) != VP8_STATUS_OK)
    return std::nullopt;
  if (config.input.width <= 0 || config.input.height <= 0) return std::nullopt;
  ColorImage img{uint32_t(config.input.width), uint32_t(config.input.height), {}};
  if (box && (img.width > box->width || img.height > box->height)) {
    img.width = std::min(img.width, box->width);
    img.height = std::min(img.height, box->height);
    config.options.use_scaling = 1;
    config.options.scaled_width = int(img.width);
    config.options.scaled_height = int(img.height);
  }
  img.rgba.resize(size_t(img.width) * img.height * 4);
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.rgba.data();
  config.output.u.RGBA.stride = int(img.width * 4);
  config.output.u.RGBA.size = img.rgba.size();
  const bool decoded = WebPDecode(b.data(), b.size(), &config) == VP8_STATUS_OK;
  WebPFreeDecBuffer(&config.output);
  if (!decoded) return std::nullopt;
  return img;
}

void clear_invisible(ColorImage& img) {
  for (size_t i = 0; i + 3 < img.rgba.size(); i += 4) {
    if (img.rgba[i + 3] == 0) img.rgba[i] = img.rgba[i + 1] = img.rgba[i + 2] = 0;
  }
}

}  // namespace

std::optional<ImageSize> read_image_size(std::span<const uint8_t> bytes) {
  if (bytes.size() > size_t(INT32_MAX)) return std::nullopt;
  int w = 0, h = 0;
  switch (sniff(bytes)) {
    case Format::Unknown:
      return std::nullopt;
    case Format::Png:
      return png_size(bytes);
    case Format::Jpeg: {
      TjHandle tj(tjInitDecompress());
      if (!tj) return std::nullopt;
      return jpeg_size(tj.get(), bytes);
    }
    case Format::Webp:
      if (!WebPGetInfo(bytes.data(), bytes.size(), &w, &h)) return std::nullopt;
      break;
    case Format::Bmp: {
      int channels = 0;
      if (!stbi_info_from_memory(bytes.data(), int(bytes.size()), &w, &h, &channels)) return std::nullopt;
      break;
    }
  }
  if (w <= 0 || h <= 0) return std::nullopt;
  return ImageSize{uint32_t(w), uint32_t(h)};
}

namespace {

std::optional<ColorImage> decode_any(std::span<const uint8_t> bytes, uint32_t max_side, std::optional<ImageSize> box) {
  const Format format = sniff(bytes);
  if (format == Format::Unknown || bytes.size() > size_t(INT32_MAX)) return std::nullopt;
  std::optional<ColorImage> img;
  if (format == Format::Png) {
    img = decode_png(bytes, max_side);
  } else if (format == Format::Jpeg) {
    img = decode_jpeg(bytes, max_side, box);
  } else {
    // Refused from the header before any pixel is decoded.
    const auto size = read_image_size(bytes);
    if (!size || size->width > max_side || size->height > max_side) return std::nullopt;
    img = format == Format::Webp ? decode_webp(bytes, box) : decode_bmp(bytes);
  }
  if (!img || img->width == 0 || img->height == 0) return std::nullopt;
  if (box) *img = shrink_to(std::move(*img), *box);
  clear_invisible(*img);
  return img;
}

}  // namespace

std::optional<ColorImage> decode_color_image(std::span<const uint8_t> bytes, uint32_t max_side) {
  return decode_any(bytes, max_side, std::nullopt);
}

std::optional<ColorImage> decode_color_image_within(std::span<const uint8_t> bytes, ImageSize box,
                                                    uint32_t max_side) {
  if (box.width == 0 || box.height == 0) return decode_any(bytes, max_side, std::nullopt);
  return decode_any(bytes, max_side, box);
}

ColorImage shrink_to(ColorImage image, ImageSize box) {
  if (box.width == 0 || box.height == 0) return image;
  const uint32_t w = std::min(image.width, box.width), h = std::min(image.height, box.height);
  if (w == image.width && h == image.height) return image;
  ColorImage out{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
  // Colours averaged as light adds up (sRGB), weighted by opacity so that the colour of an
  // invisible pixel never bleeds into its neighbours.
  if (!stbir_resize_uint8_srgb(image.rgba.data(), int(image.width), int(image.height), 0, out.rgba.data(), int(w),
                               int(h), 0, 4, 3, 0))
    return image;
  return out;
}

}  // namespace vm
