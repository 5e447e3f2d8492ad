#include "platform/error_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/utf8.h"
#include "system_words.h"

namespace vm {
namespace {

// A category that hands over the texts it was given, as a system hands over its messages.
class GivenTexts : public std::error_category {
 public:
  explicit GivenTexts(std::vector<std::string> texts) : texts_(std::move(texts)) {}
  const char* name() const noexcept override { return "given"; }
  std::string message(int i) const override { return texts_.at(size_t(i)); }

 private:
  std::vector<std::string> texts_;
};

TEST(ErrorText, ReadsAsAPhraseToSetInsideASentence) {
  struct Case {
    std::string given, phrase;
  } cases[] = {
      {"Sharing violation.\r\n", "Sharing violation"},
      {"The process cannot access the file because it is being used by another process.\r\n",
       "The process cannot access the file because it is being used by another process"},
      {"\xE5\x85\xB1\xE4\xBA\xAB\xE5\x86\xB2\xE7\xAA\x81\xE3\x80\x82\r\n", "\xE5\x85\xB1\xE4\xBA\xAB\xE5\x86\xB2\xE7\xAA\x81"},
      {"\xE5\x85\xB1\xE6\x9C\x89\xE9\x81\x95\xE5\x8F\x8D\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82",
       "\xE5\x85\xB1\xE6\x9C\x89\xE9\x81\x95\xE5\x8F\x8D\xE3\x81\xA7\xE3\x81\x99"},
      {"No such file or directory", "No such file or directory"},
      {"Requires version 1.2\n", "Requires version 1.2"},
      {"Stopped...\r\n", "Stopped.."},  // one full stop closes the sentence; the rest is the text's
  };
  std::vector<std::string> given;
  for (const auto& c : cases) given.push_back(c.given);
  const GivenTexts category(given);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(error_text(std::error_code(int(i), category)), cases[i].phrase) << cases[i].given;
}

// On Windows the system's words in UTF-8 whatever the code page, and in English as they read
// before; on Linux errno's text, as it always read.
TEST(ErrorText, SystemCodesReadAsTheSystemsOwnWords) {
#ifdef _WIN32
  const UINT code_page = test::expected_code_page();
  if (code_page != 0) {
    ASSERT_EQ(GetACP(), code_page) << "Wine did not take the locale's code page: is LANG's locale generated "
                                      "(scripts/setup)?";
  }
  for (DWORD code : {DWORD(ERROR_FILE_NOT_FOUND), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_SHARING_VIOLATION),
                     DWORD(ERROR_DISK_FULL), DWORD(E_ACCESSDENIED)}) {
    const std::string text = system_error_text(int(code));
    EXPECT_TRUE(is_valid_utf8(text)) << code;
    EXPECT_EQ(text.find('?'), std::string::npos) << code << ": " << text;
    EXPECT_TRUE(test::is_phrase_of(text, test::system_words(code))) << code << ": " << text;
    // The locale's own script, not English nor a code page's bytes taken for UTF-8; these
    // two messages have words in both locales.
    if (code_page != 0 && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
      EXPECT_TRUE(std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
          << code << ": " << text;
    }
    const std::string ansi = std::system_category().message(int(code));
    if (std::all_of(ansi.begin(), ansi.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      EXPECT_EQ(text, ansi) << code;
    }
  }
#else
  for (int e : {ENOENT, EACCES, ENOSPC, EBUSY, EROFS}) {
    EXPECT_EQ(system_error_text(e), std::strerror(e));
    EXPECT_EQ(error_text(std::error_code(e, std::generic_category())), std::strerror(e));
  }
#endif
  EXPECT_EQ(error_text(std::make_error_code(std::errc::no_such_file_or_directory)), "No such file or directory");
}

TEST(ErrorText, ACodeWithoutAMessageIsNamedByItsNumber) {
  EXPECT_EQ(system_error_text(12345678), "Unknown error 12345678");
#ifdef _WIN32
  EXPECT_EQ(system_error_text(int(0xA0001234u)), "Unknown error 0xA0001234");
#endif
}

}  // namespace
}  // namespace vm
