// QA screenshots as textures: the size limit and its message, the decode on a worker (one
// at a time) with only the upload on the GUI thread, the byte budget that lets go of the
// least recently shown pictures, and results that arrive for a path that changed.
#include "app/screenshot_cache.h"

#include <fmt/format.h>
#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// A real PNG of that size, in grey levels that follow `seed`.
std::string png_of(int w, int h, int seed = 0) {
  std::vector<uint8_t> px(size_t(w) * h * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + seed);
  std::string out;
  stbi_write_png_to_func([](void* c, void* d, int n) { static_cast<std::string*>(c)->append(static_cast<char*>(d), n); },
                         &out, w, h, 3, px.data(), w * 3);
  return out;
}

// The PNG signature and a header that claims the size, then no pixels at all: what a
// reply can send in a few bytes to ask for gigabytes.
std::string png_header_only(uint32_t w, uint32_t h) {
  std::string s("\x89PNG\r\n\x1a\n", 8);
  auto be32 = [&](uint32_t v) {
    for (int i = 3; i >= 0; --i) s += char(v >> (8 * i) & 0xff);
  };
  be32(13);
  s += "IHDR";
  be32(w);
  be32(h);
  s += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA
  be32(0);                                       // the checksum, not read for the size
  s += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return s;
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override { app = create_app(*h.gui); }

  std::string file(const std::string& name, const std::string& bytes) {
    const fs::path p = home.dir() / name;
    EXPECT_TRUE(write_file_atomic(p, bytes).ok());
    return path_to_utf8(p);
  }
  ScreenshotCache& cache() { return app->qa_screenshot_textures; }
  const ShotSlot& show(const std::string& path) { return show_qa_screenshot(*app, *h.gui, path); }
  // The next decode result, as the worker sent it.
  QaScreenshotDecoded next_decoded() {
    for (;;) {
      auto m = test::wait_message(*app);
      if (!m) {
        ADD_FAILURE() << "no decode came back";
        return {};
      }
      if (auto* d = std::get_if<QaScreenshotDecoded>(&*m)) return std::move(*d);
    }
  }
  // Shows the file and applies its decode: the slot as it ends.
  const ShotSlot& show_until_done(const std::string& path) {
    show(path);
    while (cache().decoding) {
      QaScreenshotDecoded d = next_decoded();
      apply_qa_screenshot_decoded(*app, *h.gui, d);
      show(path);  // still on screen: starts its decode once the one before has ended
    }
    return cache().slots.at(path);
  }

  test::ConfigHome home;
  test::Headless h;
  std::unique_ptr<App> app;
};

TEST(ScreenshotLimit, PicturesAboveThePixelBudgetOrTheSideLimitAreRefusedWithTheReason) {
  struct Case {
    ImageSize size;
    std::string part;  // of the reason; empty: shown
  };
  const Case cases[] = {
      {{1920, 1080}, ""},
      {{4096, 4096}, ""},
      {{1920, 8192}, ""},  // a tall page of the usual width
      {{4097, 4096}, "it is 4097 \u00d7 4096 pixels, more than the 16.8 million (4096 \u00d7 4096)"},
      {{8192, 8192}, "it is 8192 \u00d7 8192 pixels, more than the 16.8 million"},
      {{8193, 10}, "it is 8193 \u00d7 10 pixels, and pictures wider or higher than 8192 pixels are not shown"},
      {{10, 100000}, "wider or higher than 8192 pixels"},
  };
  for (const Case& c : cases) {
    const auto refused = screenshot_refusal(c.size);
    ASSERT_EQ(refused.has_value(), !c.part.empty()) << c.size.width << "x" << c.size.height;
    if (!refused) continue;
    EXPECT_NE(refused->find(c.part), std::string::npos) << *refused;
    EXPECT_NE(refused->find("\"Open Screenshot\" shows it full size."), std::string::npos) << *refused;
  }
}

TEST_F(Screenshots, TheDecodeRunsOnAWorkerAndOnlyTheUploadOnTheGuiThread) {
  const std::string path = file("a.png", png_of(64, 48));
  const int before = h.textures->created;
  const ShotSlot& first = show(path);
  // The size is known from the header at once; the pixels are not decoded here.
  EXPECT_EQ(first.state, ShotState::Decoding);
  EXPECT_EQ(first.size, (ImageSize{64, 48}));
  EXPECT_EQ(h.textures->created, before);

  QaScreenshotDecoded d = next_decoded();
  EXPECT_EQ(d.path, path);
  ASSERT_TRUE(d.image);  // decoded by the worker
  EXPECT_EQ(d.image->width, 64u);
  EXPECT_EQ(h.textures->created, before);
  apply_qa_screenshot_decoded(*app, *h.gui, d);
  const ShotSlot& shot = cache().slots.at(path);
  ASSERT_EQ(shot.state, ShotState::Ready);
  EXPECT_EQ(h.textures->created, before + 1);
  EXPECT_EQ(shot.texture->name(), "qa_" + path);
  EXPECT_EQ(cache().held_bytes(), 64u * 48 * 4);
  show(path);
  EXPECT_EQ(h.textures->created, before + 1);  // kept
  EXPECT_FALSE(cache().decoding);
}

TEST_F(Screenshots, OneDecodeRunsAtATimeAndAResultForAReplacedFileIsLetGo) {
  const std::string a = file("a.png", png_of(8, 8)), b = file("b.png", png_of(9, 9));
  EXPECT_EQ(show(a).state, ShotState::Decoding);
  EXPECT_EQ(show(b).state, ShotState::Waiting);  // behind a's decode
  QaScreenshotDecoded first = next_decoded();

  // A new report wrote a's file again meanwhile: the decode of the old one is not used.
  cache().drop(a);
  EXPECT_EQ(show(a).state, ShotState::Waiting);
  apply_qa_screenshot_decoded(*app, *h.gui, first);
  EXPECT_EQ(cache().slots.at(a).state, ShotState::Waiting);
  EXPECT_EQ(cache().held_bytes(), 0u);
  EXPECT_FALSE(cache().decoding);

  EXPECT_EQ(show_until_done(a).state, ShotState::Ready);
  EXPECT_EQ(show_until_done(b).state, ShotState::Ready);
}

TEST_F(Screenshots, ManyReportsKeepTheirDecodedBytesWithinTheBudget) {
  constexpr uint64_t kOne = 128 * 128 * 4;
  cache().budget_bytes = 3 * kOne;
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) paths.push_back(file(fmt::format("s{}.png", i), png_of(128, 128, i)));
  for (const std::string& p : paths) {
    ASSERT_EQ(show_until_done(p).state, ShotState::Ready) << p;
    EXPECT_LE(cache().held_bytes(), cache().budget_bytes) << p;
  }
  // The three shown last are kept; the first went and is decoded again when shown again.
  for (size_t i = 0; i < paths.size(); ++i) {
    const auto it = cache().slots.find(paths[i]);
    const bool ready = it != cache().slots.end() && it->second.state == ShotState::Ready;
    EXPECT_EQ(ready, i >= 5) << i;
  }
  const int created = h.textures->created;
  EXPECT_EQ(show(paths[0]).state, ShotState::Decoding);
  EXPECT_EQ(show_until_done(paths[0]).state, ShotState::Ready);
  EXPECT_EQ(h.textures->created, created + 1);
  EXPECT_LE(cache().held_bytes(), cache().budget_bytes);
  EXPECT_FALSE(cache().slots.count(paths[5]));  // now the least recently shown

  // The picture on screen stays even when it alone is above the budget.
  cache().budget_bytes = kOne / 2;
  const std::string big = file("big.png", png_of(128, 128, 9));
  const ShotSlot& shown = show_until_done(big);
  EXPECT_EQ(shown.state, ShotState::Ready);
  EXPECT_EQ(cache().held_bytes(), kOne);
}

TEST_F(Screenshots, WhatIsNotShownSaysWhyWithoutDecoding) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;  // nothing: no file
    bool decodes;                      // a worker was started (the header was fine)
    std::string reason_part;           // empty: nothing to say
    ShotState end = ShotState::NotShown;
  };
  std::string broken = png_header_only(64, 64);
  broken.insert(broken.size() - 12, std::string("\0\0\0\x08IDAT\x01\x02\x03\x04\x05\x06\x07\x08\0\0\0\0", 20));
  const Case cases[] = {
      {"huge.png", png_header_only(8192, 8192), false, "it is 8192 \u00d7 8192 pixels, more than the 16.8 million"},
      {"wide.png", png_header_only(9000, 4), false, "wider or higher than 8192 pixels"},
      {"vast.png", png_header_only(50000, 50000), false,
       "it is 50000 \u00d7 50000 pixels, and pictures wider or higher than 8192 pixels are not shown"},
      {"text.png", std::string("<html>not a picture</html>"), false, "the file is not a picture that can be read."},
      {"damaged.png", broken, true, "the picture could not be decoded: its file is damaged."},
      {"missing.png", std::nullopt, false, "", ShotState::Gone},
  };
  for (const Case& c : cases) {
    const std::string path = c.bytes ? file(c.name, *c.bytes) : path_to_utf8(home.dir() / c.name);
    const int created = h.textures->created;
    const ShotSlot& first = show(path);
    EXPECT_EQ(first.state, c.decodes ? ShotState::Decoding : c.end) << c.name;
    EXPECT_EQ(cache().decoding.has_value(), c.decodes) << c.name;
    const ShotSlot& slot = show_until_done(path);
    EXPECT_EQ(slot.state, c.end) << c.name;
    EXPECT_EQ(slot.reason.empty(), c.reason_part.empty()) << c.name << ": " << slot.reason;
    EXPECT_NE(slot.reason.find(c.reason_part), std::string::npos) << c.name << ": " << slot.reason;
    EXPECT_EQ(h.textures->created, created) << c.name;
  }
}

TEST_F(Screenshots, TheWorkerRefusesAFileThatGrewPastTheLimitAfterItsHeaderWasRead) {
  const std::string path = file("a.png", png_of(16, 16));
  QaScreenshotDecoded fine = decode_qa_screenshot_file(path, 1);
  EXPECT_TRUE(fine.image);
  ASSERT_TRUE(write_file_atomic(path_from_utf8(path), png_header_only(8192, 8192)).ok());
  QaScreenshotDecoded d = decode_qa_screenshot_file(path, 2);
  EXPECT_FALSE(d.image);
  EXPECT_NE(d.reason.find("8192 \u00d7 8192"), std::string::npos) << d.reason;
}

}  // namespace
}  // namespace vm
