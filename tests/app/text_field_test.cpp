// Text fields bound to a string: every character typed, pasted or kept is stored byte for
// byte, those beyond U+FFFF too, and after any edit the string holds exactly its text.
#include <gtest/gtest.h>

#include <cstring>

#include "bare_field.h"
#include "platform/utf8.h"

namespace vm {
namespace {

using test::BareField;

// Puts the cursor at the end of the text (Ctrl+End in a box of several lines).
void to_end(BareField& f, BareField::Kind kind) { f.key(ImGuiKey_End, kind == BareField::Kind::Lines); }

struct EditCase {
  const char* name;
  std::string before;
  void (*edit)(BareField&, BareField::Kind);
  std::string after;
};

TEST(TextField, KeepsEveryCharacterOfWhatIsTypedPastedAndEdited) {
  const std::string notes = "Prefers \U0001F4DE calls, caf\u00E9 owner \u2705 \U0001F600";
  const EditCase cases[] = {
      {"typed", "", [](BareField& f, BareField::Kind) { f.type("\U0001F3B5 lo-fi \U0001D11E beats \U00020B9F"); },
       "\U0001F3B5 lo-fi \U0001D11E beats \U00020B9F"},
      {"pasted", "",
       [](BareField& f, BareField::Kind) {
         ImGui::SetClipboardText("\U0001F680 rocket \U0001F1EF\U0001F1F5 \U0001F44D\U0001F3FD");
         f.key(ImGuiKey_V, true);
       },
       "\U0001F680 rocket \U0001F1EF\U0001F1F5 \U0001F44D\U0001F3FD"},
      {"appended to", notes,
       [](BareField& f, BareField::Kind k) {
         to_end(f, k);
         f.type(" ok");
       },
       notes + " ok"},
      {"an emoji erased", "ab\U0001F600",
       [](BareField& f, BareField::Kind k) {
         to_end(f, k);
         f.key(ImGuiKey_Backspace);
       },
       "ab"},
      {"inserted before", "\U0001F600 end",
       [](BareField& f, BareField::Kind k) {
         f.key(ImGuiKey_Home, k == BareField::Kind::Lines);
         f.type("\U0001F4DE");
       },
       "\U0001F4DE\U0001F600 end"},
  };
  for (auto kind : {BareField::Kind::Line, BareField::Kind::Lines, BareField::Kind::Password}) {
    for (const EditCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", field kind " << int(kind));
      BareField f(kind);
      f.text = c.before;
      f.click();
      ASSERT_TRUE(f.editing());
      c.edit(f, kind);
      f.frame();
      EXPECT_EQ(f.text, c.after);
      EXPECT_EQ(f.text.size(), std::strlen(f.text.c_str()));
    }
  }
}

// Bytes that are no UTF-8 (from a file edited by hand) show as U+FFFD; an edit of such a
// text stores what the field showed, never a string cut short or padded with NULs.
TEST(TextField, AnEditOfBytesThatAreNoUtf8StoresTheTextShown) {
  const std::string cases[] = {"x\xF4\x90\x80\x80y", "a\x80" "b", "\xED\xA0\xBD\xED\xB8\x80z", "cut \xF0\x9F"};
  for (auto kind : {BareField::Kind::Line, BareField::Kind::Lines}) {
    for (const std::string& before : cases) {
      SCOPED_TRACE(testing::Message() << testing::PrintToString(before) << ", field kind " << int(kind));
      BareField f(kind);
      f.text = before;
      f.click();
      to_end(f, kind);
      f.type(" ok");
      EXPECT_EQ(f.text.size(), std::strlen(f.text.c_str()));
      EXPECT_TRUE(is_valid_utf8(f.text));
      EXPECT_EQ(f.text, utf8_lossy(before) + " ok");
    }
  }
}

}  // namespace
}  // namespace vm
