#include "app/image.h"

#include <stb_image_write.h>
#include <turbojpeg.h>
#include <webp/encode.h>

#include <gtest/gtest.h>

#include <string>

#include "app/assets.h"
#include "platform/files.h"
#include "test_paths.h"
#include "harness.h"

namespace vm {
namespace {

// A 2 x 2 picture: opaque red, a fully transparent green (its colour must not survive),
// half-transparent blue and opaque white.
const std::vector<uint8_t> kPixels = {255, 0, 0, 255, 0, 255, 0, 0, 0, 0, 255, 128, 255, 255, 255, 255};

void append(void* ctx, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(ctx);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

std::vector<uint8_t> png() {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(append, &out, 2, 2, 4, kPixels.data(), 8);
  return out;
}

std::vector<uint8_t> webp() {
  uint8_t* data = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(kPixels.data(), 2, 2, 8, &data);
  std::vector<uint8_t> out(data, data + n);
  WebPFree(data);
  return out;
}

std::vector<uint8_t> bmp() {
  std::vector<uint8_t> out;
  stbi_write_bmp_to_func(append, &out, 2, 2, 4, kPixels.data());
  return out;
}

std::vector<uint8_t> jpeg() {
  // JPEG has no alpha and is lossy: a flat grey survives closely.
  std::vector<uint8_t> grey(8 * 8 * 3, 128), out;
  stbi_write_jpg_to_func(append, &out, 8, 8, 3, grey.data(), 95);
  return out;
}

// A JPEG of the size from TurboJPEG, with a gradient; `flags` as tjCompress2 takes them.
std::vector<uint8_t> tj_jpeg(int w, int h, int flags = 0) {
  std::vector<uint8_t> rgb(size_t(w) * size_t(h) * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(size_t(y) * size_t(w) + size_t(x)) * 3];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = uint8_t(x ^ y);
    }
  tjhandle tj = tjInitCompress();
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, rgb.data(), w, 0, h, TJPF_RGB, &data, &size, TJSAMP_420, 85, flags);
  std::vector<uint8_t> out;
  if (rc == 0) out.assign(data, data + size);
  tjFree(data);
  tjDestroy(tj);
  return out;
}

TEST(DecodeColorImage, LosslessFormatsKeepColoursAndClearInvisiblePixels) {
  const std::pair<const char*, std::vector<uint8_t>> cases[] = {{"png", png()}, {"webp", webp()}};
  for (const auto& [name, bytes] : cases) {
    auto img = decode_color_image(bytes);
    ASSERT_TRUE(img) << name;
    EXPECT_EQ(img->width, 2u);
    EXPECT_EQ(img->height, 2u);
    const std::vector<uint8_t> want = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 255, 128, 255, 255, 255, 255};
    EXPECT_EQ(img->rgba, want) << name;
  }
}

TEST(DecodeColorImage, BmpAndJpegDecodeToRgba) {
  auto b = decode_color_image(bmp());
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 2u);
  EXPECT_EQ(b->rgba.size(), 16u);
  EXPECT_EQ((std::vector<uint8_t>(b->rgba.begin(), b->rgba.begin() + 4)), (std::vector<uint8_t>{255, 0, 0, 255}));

  auto j = decode_color_image(jpeg());
  ASSERT_TRUE(j);
  EXPECT_EQ(j->width, 8u);
  EXPECT_EQ(j->height, 8u);
  EXPECT_NEAR(j->rgba[0], 128, 3);
  EXPECT_EQ(j->rgba[3], 255);
}

TEST(DecodeColorImage, BytesThatAreNoPictureGiveNothing) {
  const std::string html = "<!DOCTYPE html><html><body>404 Not Found</body></html>";
  std::vector<uint8_t> tga;
  stbi_write_tga_to_func(append, &tga, 2, 2, 4, kPixels.data());
  std::vector<uint8_t> cut = png();
  cut.resize(cut.size() / 2);
  const std::vector<std::vector<uint8_t>> cases = {
      {},
      std::vector<uint8_t>(html.begin(), html.end()),
      cut,
      tga,  // a format stb would take, but not one of ours
      {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(decode_color_image(cases[i])) << "case " << i;
}

// Crafted bytes found by fuzzing: a progressive JPEG whose Huffman table sent the old
// decoder reading 16 MB past a 256-byte table. Nothing may be read out of bounds (the
// sanitizer build stops at such a read); whatever decodes fills exactly its header's size.
TEST(DecodeColorImage, CraftedPicturesReadNothingOutOfBounds) {
  const auto file = read_file(std::filesystem::path(test_paths::test_data()) / "pictures" / "progressive_bad_huffman.jpg");
  ASSERT_TRUE(file.ok());
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file->data()), file->size());
  EXPECT_EQ(read_image_size(bytes), (ImageSize{40, 10}));
  const auto img = decode_color_image(bytes);
  if (img) {
    EXPECT_EQ(img->width, 40u);
    EXPECT_EQ(img->rgba.size(), 40u * 10 * 4);
  }
}

// Flat pictures of a size in one colour (opaque), in the lossless formats.
std::vector<uint8_t> flat_rgba(int w, int h) {
  std::vector<uint8_t> px(size_t(w) * size_t(h) * 4);
  for (size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 100, px[i + 2] = 50, px[i + 3] = 255;
  return px;
}
std::vector<uint8_t> png_of(int w, int h) {
  std::vector<uint8_t> out;
  stbi_write_png_to_func(append, &out, w, h, 4, flat_rgba(w, h).data(), w * 4);
  return out;
}
std::vector<uint8_t> webp_of(int w, int h) {
  uint8_t* data = nullptr;
  const size_t n = WebPEncodeLosslessRGBA(flat_rgba(w, h).data(), w, h, w * 4, &data);
  std::vector<uint8_t> out(data, data + n);
  WebPFree(data);
  return out;
}

// A picture for a place of 144 x 81 pixels comes out no larger than that, in every format,
// whatever its own size; a side that already fits stays, and the colours survive.
TEST(DecodeColorImageWithin, NoSideComesOutLargerThanTheBox) {
  const ImageSize box{144, 81};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ImageSize out;
    bool flat;  // in the one colour of flat_rgba
  } cases[] = {
      {"jpeg 2048 x 2048", tj_jpeg(2048, 2048), {144, 81}, false},
      {"progressive jpeg 1280 x 720", tj_jpeg(1280, 720, TJFLAG_PROGRESSIVE), {144, 81}, false},
      {"jpeg 320 x 180", tj_jpeg(320, 180), {144, 81}, false},
      {"jpeg 100 x 60", tj_jpeg(100, 60), {100, 60}, false},
      {"png 2048 x 1152", png_of(2048, 1152), {144, 81}, true},
      {"png 200 x 50", png_of(200, 50), {144, 50}, true},
      {"webp 1280 x 720", webp_of(1280, 720), {144, 81}, true},
      {"webp 120 x 300", webp_of(120, 300), {120, 81}, true},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    const auto img = decode_color_image_within(c.bytes, box);
    ASSERT_TRUE(img) << c.name;
    EXPECT_EQ((ImageSize{img->width, img->height}), c.out) << c.name;
    EXPECT_EQ(img->rgba.size(), size_t(c.out.width) * c.out.height * 4) << c.name;
    if (c.flat) {
      EXPECT_NEAR(img->rgba[0], 200, 2) << c.name;
      EXPECT_NEAR(img->rgba[1], 100, 2) << c.name;
      EXPECT_NEAR(img->rgba[2], 50, 2) << c.name;
      EXPECT_EQ(img->rgba[3], 255) << c.name;
    }
  }
  // The limits of decode_color_image hold as well.
  EXPECT_FALSE(decode_color_image_within(tj_jpeg(2048, 2048), box, 1024));
  EXPECT_FALSE(decode_color_image_within(std::vector<uint8_t>{'<', 'h'}, box));
}

// A valid progressive JPEG of 8 x 8 pixels in 2090 scans (made with libjpeg's scan script:
// every coefficient of every component sent in its own band and refined one bit at a time).
// Each scan is a pass over every pixel, so a few such kilobytes scaled up to a large picture
// would keep a worker busy for minutes: the decoder refuses more scans than a real picture has.
TEST(DecodeColorImage, AProgressiveJpegOfThousandsOfScansIsRefused) {
  const auto file = read_file(std::filesystem::path(test_paths::test_data()) / "pictures" / "progressive_2090_scans.jpg");
  ASSERT_TRUE(file.ok());
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(file->data()), file->size());
  EXPECT_EQ(read_image_size(bytes), (ImageSize{8, 8}));
  // The picture itself is sound: TurboJPEG without a scan limit decodes it.
  {
    tjhandle tj = tjInitDecompress();
    ASSERT_NE(tj, nullptr);
    std::vector<uint8_t> rgba(8 * 8 * 4);
    EXPECT_EQ(tjDecompress2(tj, bytes.data(), static_cast<unsigned long>(bytes.size()), rgba.data(), 8, 0, 8,
                            TJPF_RGBA, TJFLAG_STOPONWARNING),
              0)
        << tjGetErrorStr2(tj);
    tjDestroy(tj);
  }
  EXPECT_FALSE(decode_color_image(bytes));
  // A progressive JPEG as encoders write them (about ten scans) still decodes.
  EXPECT_TRUE(decode_color_image(tj_jpeg(64, 64, TJFLAG_PROGRESSIVE)));
}

// An 8-bit BMP whose palette has two colours and whose one pixel names colour 200: there is
// no such colour, so nothing decodes (the old reader filled it from memory never written).
TEST(DecodeColorImage, APaletteTooShortForItsIndicesGivesNothing) {
  auto le = [](std::vector<uint8_t>& out, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto bmp_with_palette = [&](uint32_t colours, uint8_t index) {
    std::vector<uint8_t> b = {'B', 'M'};
    const uint32_t offset = 14 + 40 + colours * 4;
    le(b, offset + 4, 4), le(b, 0, 4), le(b, offset, 4);
    le(b, 40, 4), le(b, 1, 4), le(b, 1, 4), le(b, 1, 2), le(b, 8, 2), le(b, 0, 4), le(b, 4, 4);
    le(b, 0, 4), le(b, 0, 4), le(b, colours, 4), le(b, 0, 4);
    for (uint32_t c = 0; c < colours; ++c) le(b, 0x00102030u * (c + 1) & 0xffffff, 4);
    b.push_back(index), b.push_back(0), b.push_back(0), b.push_back(0);
    return b;
  };
  EXPECT_FALSE(decode_color_image(bmp_with_palette(2, 200)));
  const auto full = decode_color_image(bmp_with_palette(256, 1));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->rgba, (std::vector<uint8_t>{0x20, 0x40, 0x60, 255}));
}

// A grey picture of that size in the format ("png", "webp", "bmp", "jpeg").
std::vector<uint8_t> sized(const std::string& format, int w, int h) {
  const std::vector<uint8_t> px(size_t(w) * size_t(h) * 4, 128);
  std::vector<uint8_t> out;
  if (format == "png") stbi_write_png_to_func(append, &out, w, h, 4, px.data(), w * 4);
  if (format == "bmp") stbi_write_bmp_to_func(append, &out, w, h, 4, px.data());
  if (format == "jpeg") stbi_write_jpg_to_func(append, &out, w, h, 4, px.data(), 80);
  if (format == "webp") {
    uint8_t* data = nullptr;
    const size_t n = WebPEncodeLosslessRGBA(px.data(), w, h, w * 4, &data);
    out.assign(data, data + n);
    WebPFree(data);
  }
  return out;
}

TEST(DecodeColorImage, SizesComeFromTheHeaderAndTooLargePicturesAreRefusedUndecoded) {
  for (const std::string format : {"png", "webp", "bmp", "jpeg"}) {
    struct Case {
      int w, h;
      bool decodes;
    };
    for (const Case c : {Case{8192, 1, true}, Case{8193, 1, false}, Case{1, 8193, false}, Case{3, 2, true}}) {
      const auto bytes = sized(format, c.w, c.h);
      ASSERT_FALSE(bytes.empty()) << format;
      EXPECT_EQ(read_image_size(bytes), (ImageSize{uint32_t(c.w), uint32_t(c.h)})) << format << " " << c.w;
      EXPECT_EQ(decode_color_image(bytes).has_value(), c.decodes) << format << " " << c.w << "x" << c.h;
    }
  }
  // A header that claims a huge picture over a few bytes of data: refused from the header.
  std::vector<uint8_t> liar = png();
  liar[16] = 0x00, liar[17] = 0x01, liar[18] = 0x00, liar[19] = 0x00;  // width 65536
  EXPECT_EQ(read_image_size(liar), (ImageSize{65536, 2}));
  EXPECT_FALSE(decode_color_image(liar));
  // However vast the claim, the size is read, so that a refusal can say it.
  liar[16] = 0x00, liar[17] = 0x00, liar[18] = 0xc3, liar[19] = 0x50;  // 50,000
  liar[20] = 0x00, liar[21] = 0x00, liar[22] = 0xc3, liar[23] = 0x50;
  EXPECT_EQ(read_image_size(liar), (ImageSize{50000, 50000}));
  EXPECT_FALSE(decode_color_image(liar));
  EXPECT_FALSE(read_image_size(std::vector<uint8_t>{'<', 'h', 't', 'm', 'l'}));
}

TEST(EmbeddedPictures, HaveTheirSizes) {
  auto icon = decode_color_image(icon_png());
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  for (auto bytes : {logo_dark_png(), logo_light_png()}) {
    auto logo = decode_color_image(bytes);
    ASSERT_TRUE(logo);
    EXPECT_EQ(logo->width, 504u);
    EXPECT_EQ(logo->height, 120u);
  }
}

TEST(LoadTexture, RegistersUnderTheNameAndFreesWithTheLastHandle) {
  test::Headless h;
  EXPECT_FALSE(load_texture_from_bytes(*h.gui, "thumb_x", std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(h.textures->created, 0);
  {
    auto t = load_texture_from_bytes(*h.gui, "logo_dark", logo_dark_png());
    ASSERT_TRUE(t);
    EXPECT_EQ((*t)->name(), "logo_dark");
    EXPECT_EQ((*t)->width(), 504u);
    EXPECT_FLOAT_EQ((*t)->width_for_height(38), 504.f / 120.f * 38.f);
    EXPECT_EQ(h.textures->created, 1);
    EXPECT_EQ(h.textures->destroyed, 0);
  }
  EXPECT_EQ(h.textures->destroyed, 1);
}

}  // namespace
}  // namespace vm
