// Screenshot files: the strict base64 reader, the file names, which paths count as the
// program's own, and saving (folder, names from checked ids, no overwrites, failures).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "../app/harness.h"
#include "app_cloud/qa_screenshot.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace vm {
namespace {

namespace fs = std::filesystem;

// The valid screenshot that every fixture report carries; the save tests compare the file on disk
// with decode_base64 of this same text rather than with a literal byte string.
constexpr const char* kPngBase64 =  // a 1 x 1 PNG
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==";

// Each case pairs an input with the bytes it must yield, or with nullopt where the decoder must
// refuse it. In the standard form every four characters carry 24 bits, so "TWFu" gives three
// bytes, one "=" drops the last byte and "==" drops two.
TEST(Base64, ReadsOnlyTheStandardForm) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;  // nothing: refused
  };
  const Case cases[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {" \n\tTWFu\r\n ", "Man"},     // white space only at the ends
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
      {"TW Fu", std::nullopt},       // inside
      {"TWF", std::nullopt},         // not whole groups
      {"TWFu=", std::nullopt},
      {"TW=u", std::nullopt},        // padding in the middle
      {"T===", std::nullopt},
      {"====", std::nullopt},
      {"TWE=TWFu", std::nullopt},    // padding before the end
      {"TR==", std::nullopt},        // bits left over under the padding
      {"TWF-", std::nullopt},        // the URL-safe alphabet is not standard
      {"TWF_", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  // ok() is compared first and the bytes only when both sides expect success, so a wrong
  // acceptance or refusal is reported once and a refused case never dereferences an empty result.
  for (const Case& c : cases) {
    auto r = decode_base64(c.text);
    EXPECT_EQ(r.ok(), c.bytes.has_value()) << "'" << c.text << "'";
    if (r.ok() && c.bytes) {
      EXPECT_EQ(*r, *c.bytes) << c.text;
    }
  }
  // The position counts from one: the "!" is the fourth character, at index 3.
  EXPECT_EQ(decode_base64("TWF!").error(), "invalid character at position 4");
}

// Adding four keeps the text in whole groups of valid characters, so its size is the only possible
// reason for the refusal. The second check shows that exactly kMaxScreenshotText characters still
// decode, so the limit itself is allowed.
TEST(Base64, TextAboveTheCapIsRefusedUnread) {
  const std::string big(kMaxScreenshotText + 4, 'A');
  auto r = decode_base64(big);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the text is larger than 20 MB");
  EXPECT_TRUE(decode_base64(std::string(kMaxScreenshotText, 'A')).ok());
}

// Each test gets its own configuration home; dir() derives the expected screenshot folder from it,
// and report() builds a report that claims a screenshot and carries valid base64.
class Screenshots : public ::testing::Test {
 protected:
  test::ConfigHome home;
  fs::path dir() const { return home.dir() / "Velmora" / "qa_screenshots"; }
  static QaReport report(int64_t id, std::string video_id) {
    QaReport r;
    r.id = id;
    r.video_id = std::move(video_id);
    r.screenshot = kPngBase64;
    r.has_screenshot = true;
    return r;
  }
};

TEST_F(Screenshots, TheFolderLiesBesideTheConfigurationFile) {
  EXPECT_EQ(qa_screenshots_dir(), dir());
}

// A path counts as own only when it names a direct child of dir() built from an eleven-character
// video id, eight digits, six digits, a signed report id, an optional "-n" suffix and ".png". A
// ten-character id, seven digits, an empty id, a trailing "-", a subfolder, "." or "..", a
// relative path and a trailing byte that is not UTF-8 are each refused.
TEST_F(Screenshots, OwnPathsAreThoseOfTheFolderWithTheProgramsNames) {
  const std::string d = path_to_utf8(dir());
  struct Case {
    std::string path;
    bool own;
  };
  const Case cases[] = {
      {d + "/dQw4w9WgXcQ_20250314_102653_17.png", true},
      {d + "/dQw4w9WgXcQ_20250314_102653_0-2.png", true},
      {d + "/dQw4w9WgXcQ_20250314_102653_-5.png", true},  // ids are signed
      {d + "/a-b_c-d_e-f_20250314_102653_17.png", true},   // ids hold "-" and "_"
      {d + "/dQw4w9WgXcQ_20250314_102653_17.jpg", false},
      {d + "/dQw4w9WgXcQ_2025031_102653_17.png", false},
      {d + "/dQw4w9WgXc_20250314_102653_17.png", false},
      {d + "/dQw4w9WgXcQ_20250314_102653_.png", false},
      {d + "/dQw4w9WgXcQ_20250314_102653_1-.png", false},
      {d + "/sub/dQw4w9WgXcQ_20250314_102653_17.png", false},
      {d + "/../dQw4w9WgXcQ_20250314_102653_17.png", false},
      {d + "/./dQw4w9WgXcQ_20250314_102653_17.png", false},
      {"/etc/passwd", false},
      {"qa_screenshots/dQw4w9WgXcQ_20250314_102653_17.png", false},  // relative
      {"", false},
      {d + "/dQw4w9WgXcQ_20250314_102653_17.png\xff", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_own_screenshot_path(c.path), c.own) << c.path;
  // Without a fourth argument no suffix is added; with 3 the name gets "-3" after the report id,
  // the form the suffixed cases above match.
  EXPECT_EQ(qa_screenshot_file_name("dQw4w9WgXcQ", "20250314_102653", 17), "dQw4w9WgXcQ_20250314_102653_17.png");
  EXPECT_EQ(qa_screenshot_file_name("dQw4w9WgXcQ", "20250314_102653", 0, 3), "dQw4w9WgXcQ_20250314_102653_0-3.png");
}

TEST_F(Screenshots, SavingWritesTheDecodedBytesUnderACheckedName) {
  QaReport r = report(17, "dQw4w9WgXcQ");
  r.screenshot = std::string("  ") + kPngBase64 + "\n";
  // The second argument is used only when the report's own video id fails the check. Here it
  // passes, so the name starts with the report's id and "ignoredIdxx" does not appear.
  auto saved = save_qa_screenshot(r, "ignoredIdxx");
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_EQ(r.screenshot_path, *saved);
  EXPECT_TRUE(r.screenshot.empty());  // released once read
  const fs::path file = path_from_utf8(*saved);
  EXPECT_EQ(file.parent_path(), dir());
  // The stamp comes from the clock at save time, so only its shape, eight digits then six, is
  // matched.
  EXPECT_TRUE(std::regex_match(file.filename().string(), std::regex(R"(dQw4w9WgXcQ_\d{8}_\d{6}_17\.png)")))
      << file.filename();
  // The file holds the decoded bytes, not the base64 text, and the surrounding spaces and newline
  // did not change them.
  EXPECT_EQ(read_file(file).value(), *decode_base64(kPngBase64));
  EXPECT_TRUE(is_own_screenshot_path(*saved));
}

// For each value that is not a valid id, the file still lands directly in dir() and is named after
// the fallback id, while the report's own field is left untouched.
TEST_F(Screenshots, AVideoIdThatIsNoIdNeverNamesTheFile) {
  for (const std::string hostile : {"../../../../tmp/evil", "a/b", "", "dQw4w9WgXcQ.png", "..\\..\\x"}) {
    QaReport r = report(4, hostile);
    auto saved = save_qa_screenshot(r, "abcdefghijk");
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(path_from_utf8(*saved).parent_path(), dir()) << hostile;
    // The twelve characters are the eleven-character id plus the underscore that follows it.
    EXPECT_EQ(path_from_utf8(*saved).filename().string().substr(0, 12), "abcdefghijk_") << hostile;
    EXPECT_EQ(r.video_id, hostile);  // the report keeps what the server said
  }
  // When the fallback is not a valid id either, "unknown-vid", itself eleven characters, names the
  // file, and that name still passes is_own_screenshot_path.
  QaReport r = report(4, "../x");
  auto saved = save_qa_screenshot(r, "not valid either");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(path_from_utf8(*saved).filename().string().substr(0, 12), "unknown-vid_");
  EXPECT_TRUE(is_own_screenshot_path(*saved));
}

// Five saves with id 0 for one video fall within a second or two, so several share a stamp. Five
// distinct paths show that each clash got a suffixed name instead of replacing the earlier file.
TEST_F(Screenshots, ReportsWithoutAnIdNeverOverwriteEachOtherWhileOneReportReplacesItsOwnFile) {
  std::set<std::string> paths;
  for (int i = 0; i < 5; ++i) {
    QaReport r = report(0, "dQw4w9WgXcQ");
    auto saved = save_qa_screenshot(r);
    ASSERT_TRUE(saved.ok()) << saved.error();
    paths.insert(*saved);
  }
  EXPECT_EQ(paths.size(), 5u);  // all within a second or two: suffixed names where they met
  for (const auto& p : paths) EXPECT_TRUE(is_own_screenshot_path(p)) << p;

  // The same report again in the same second replaces its file; another id gets its own.
  auto stamp = [](const std::string& p) { return path_from_utf8(p).filename().string().substr(12, 15); };
  bool same_second = false;
  // There are up to five tries because a second boundary between saving a and b legitimately gives
  // two names. The check after the loop fails only if every try straddled one.
  for (int attempt = 0; attempt < 5 && !same_second; ++attempt) {
    QaReport a = report(9, "dQw4w9WgXcQ"), b = report(9, "dQw4w9WgXcQ"), c = report(10, "dQw4w9WgXcQ");
    const std::string pa = *save_qa_screenshot(a), pb = *save_qa_screenshot(b), pc = *save_qa_screenshot(c);
    // c differs from a in its report id, so their paths differ whatever the clock shows.
    EXPECT_NE(pa, pc);
    if (stamp(pa) != stamp(pb)) continue;  // a second turned in between: again
    same_second = true;
    // The same report id in the same second gives the same path: a report with an id replaces its
    // own file, unlike the id-less saves above.
    EXPECT_EQ(pa, pb);
  }
  EXPECT_TRUE(same_second);
}

TEST_F(Screenshots, FailuresAreTheReportsTexts) {
  QaReport none = report(1, "dQw4w9WgXcQ");
  none.screenshot.clear();
  EXPECT_EQ(save_qa_screenshot(none).error(), "No screenshot in this report.");

  QaReport bad = report(1, "dQw4w9WgXcQ");
  bad.screenshot = "not base64!";
  // rfind with position 0 can only match at the start, so comparing its result with 0 tests that
  // the error begins with the prefix, whatever decode detail follows.
  EXPECT_EQ(save_qa_screenshot(bad).error().rfind("Screenshot decode failed: ", 0), 0u);
  // A decode failure leaves no folder behind, so the folder is created only after the text
  // decodes.
  EXPECT_FALSE(fs::exists(dir()));

  // A file where the folder should be.
  fs::create_directories(dir().parent_path());
  // A regular file at the folder's path makes creating the folder fail, which is reported under
  // its own prefix.
  std::ofstream(dir()) << "x";
  QaReport blocked = report(1, "dQw4w9WgXcQ");
  auto r = save_qa_screenshot(blocked);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Could not create screenshot folder: ", 0), 0u) << r.error();
}

// A plain standard encoder for building test inputs: each three bytes become a 24-bit value split
// into four 6-bit indices, and a short tail is padded. One byte 0x4D gives v = 0x4D0000 and
// indices 19 and 16, so "TQ==".
std::string to_base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Going through uint8_t keeps bytes above 0x7F from sign-extending into the upper bits of v.
    uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
    if (i + 1 < bytes.size()) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) v |= uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[v & 63] : '=';
  }
  return out;
}

// Only a PNG whose header reads is saved as one; anything else is told in the report.
TEST_F(Screenshots, OnlyAPngWhoseHeaderReadsIsSaved) {
  const std::string png = *decode_base64(kPngBase64);
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  // The lengths are passed explicitly because the literals hold NUL bytes, which would otherwise
  // end each string early.
  std::string huge_header = signature + std::string("\0\0\0\x0dIHDR\0\0\x20\0\0\0\x20\0\x08\x06\0\0\0\0\0\0\0", 25);
  huge_header += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: saved
  };
  // Inputs that do not start with the PNG signature fail as not a PNG. Inputs that start with it
  // but whose header chunk is missing, misnamed or gives a zero width fail as damaged.
  const Case cases[] = {
      {"a PNG", png, ""},
      // The header is what is checked: a large picture is saved, and shown or not later.
      {"a header of 8192 x 8192", huge_header, ""},
      {"text", std::string(3000, 'A'), "The screenshot could not be read: it is not a PNG picture."},
      {"an HTML page", "<html><body>Service unavailable</body></html>",
       "The screenshot could not be read: it is not a PNG picture."},
      {"a JPEG", std::string("\xff\xd8\xff\xe0\0\x10JFIF\0", 11) + std::string(64, '\0'),
       "The screenshot could not be read: it is not a PNG picture."},
      {"the signature alone", signature, "The screenshot could not be read: its PNG header is damaged."},
      {"a damaged header", signature + std::string("\0\0\0\x0dIHDX", 8) + std::string(17, '\x01'),
       "The screenshot could not be read: its PNG header is damaged."},
      {"a zero width", signature + std::string("\0\0\0\x0dIHDR\0\0\0\0\0\0\0\x10\x08\x06\0\0\0\0\0\0\0", 25),
       "The screenshot could not be read: its PNG header is damaged."},
  };
  for (const Case& c : cases) {
    std::error_code ec;
    // The folder is emptied before each case so that the nothing-written check sees only this
    // case's output.
    fs::remove_all(dir(), ec);
    QaReport r = report(21, "dQw4w9WgXcQ");
    r.screenshot = to_base64(c.bytes);
    // settle_qa_screenshot answers through the report itself: a saved path in screenshot_path, or
    // a text in screenshot_error.
    settle_qa_screenshot(r, "dQw4w9WgXcQ");
    EXPECT_TRUE(r.screenshot.empty()) << c.name;
    if (c.error.empty()) {
      ASSERT_TRUE(is_own_screenshot_path(r.screenshot_path)) << c.name << ": " << r.screenshot_error;
      EXPECT_EQ(read_file(path_from_utf8(r.screenshot_path)).value(), c.bytes) << c.name;
    } else {
      EXPECT_EQ(r.screenshot_path, "") << c.name;
      EXPECT_EQ(r.screenshot_error, c.error) << c.name;
      // The folder may exist but be empty, so the check accepts either a missing folder or an
      // empty one.
      EXPECT_FALSE(fs::exists(dir()) && !fs::is_empty(dir())) << c.name;  // nothing written
    }
  }
}

// A path sent by the server survives only when it is one of ours. A screenshot text, when present,
// is saved and its path replaces the server's. A decode failure records its error and leaves an
// own path in place.
TEST_F(Screenshots, SettlingDropsForeignPathsAndRecordsFailures) {
  const std::string own = path_to_utf8(dir() / "dQw4w9WgXcQ_20250314_102653_3.png");
  struct Case {
    std::string screenshot;
    std::string server_path;
    std::string path_after;  // "saved": a new file of ours; else exactly this
    std::string error_prefix;
  };
  const Case cases[] = {
      {"", "/etc/passwd", "", ""},
      {"", "C:\\Windows\\System32\\calc.exe", "", ""},
      {"", own, own, ""},                                       // one of ours stays
      {kPngBase64, "/etc/passwd", "saved", ""},
      {"@@@@", "/etc/passwd", "", "Screenshot decode failed: "},
      {"@@@@", own, own, "Screenshot decode failed: "},
  };
  for (const Case& c : cases) {
    QaReport r = report(3, "dQw4w9WgXcQ");
    r.screenshot = c.screenshot;
    r.screenshot_path = c.server_path;
    // The preset error shows whether settling replaces it: it stays after a successful save and is
    // replaced after a decode failure. Rows without a prefix do not check it.
    r.screenshot_error = "from the server";
    settle_qa_screenshot(r, "dQw4w9WgXcQ");
    EXPECT_TRUE(r.screenshot.empty());
    if (c.path_after == "saved") {
      EXPECT_TRUE(is_own_screenshot_path(r.screenshot_path)) << r.screenshot_path;
      EXPECT_TRUE(fs::exists(path_from_utf8(r.screenshot_path)));
      EXPECT_EQ(r.screenshot_error, "from the server");
    } else {
      EXPECT_EQ(r.screenshot_path, c.path_after) << c.server_path;
    }
    if (!c.error_prefix.empty()) {
      EXPECT_EQ(r.screenshot_error.rfind(c.error_prefix, 0), 0u) << r.screenshot_error;
    }
  }
}

}  // namespace
}  // namespace vm
