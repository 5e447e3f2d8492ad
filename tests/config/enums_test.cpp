// Stored enumerations: names, the two reading forms, their failures, and writing.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "config/enums.h"

namespace {

using vm::json::read;
using vm::json::to_compact;

// Reads the text as enumeration E and folds the result into one string: the variant's stored name
// on success, or the reader's error text. Each table row can then compare a single expected string
// whatever the outcome.
template <class E>
std::string outcome(std::string_view text) {
  auto r = read<E>(text);
  return r ? std::string(vm::to_string(*r)) : r.error();
}

struct Case {
  const char* what;
  // Points at one outcome<E> instantiation, and that choice fixes which enumeration the row reads.
  std::string (*read)(std::string_view);
  std::string text;
  std::string expected;  // the variant's stored name, or the error
};
// Makes gtest print a row by its description instead of a byte dump of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class EnumReading : public ::testing::TestWithParam<Case> {};

TEST_P(EnumReading, GivesTheVariantOrTheMessage) {
  const Case& c = GetParam();
  EXPECT_EQ(c.read(c.text), c.expected) << c.what << "\n  input: " << c.text;
}

// Taking each address instantiates outcome for that enumeration; rows pick one of these to choose
// what they read.
const auto kMode = &outcome<vm::RequestMode>;
const auto kProvider = &outcome<vm::Provider>;
const auto kSource = &outcome<vm::QaSource>;
const auto kInput = &outcome<vm::TargetInputMode>;
const auto kKind = &outcome<vm::ScheduleKind>;
const auto kFilter = &outcome<vm::UploadFilter>;

// Columns count the characters consumed up to the failure. For "Rank" the closing quote is the
// sixth character, giving column 6, and an empty text reports column 0. The object form takes
// exactly one member whose value is null; null, numbers, arrays and an empty object give "expected
// value". The older provider names are accepted only by Provider, where they read as Cloud, and
// they appear in its list of expected names.
const Case kCases[] = {
    {"plain name", kMode, R"("Browser")", "Browser"},
    {"white space around the string", kMode, " \n\"Browser\"\t ", "Browser"},
    {"object form", kMode, R"({"Browser":null})", "Browser"},
    {"object form with white space everywhere", kMode, " { \"Browser\" \n: null } ", "Browser"},
    {"escaped letter", kMode, R"("Br\u006fwser")", "Browser"},
    {"older names read as Cloud", kProvider, R"("Scrapeless")", "Cloud"},
    {"second older name", kProvider, R"({"Scrappey":null})", "Cloud"},
    {"older name elsewhere", kMode, R"("Scrapeless")",
     "unknown variant `Scrapeless`, expected `Request` or `Browser` at line 1 column 12"},
    {"other case", kProvider, R"("cloud")",
     "unknown variant `cloud`, expected one of `Direct`, `Cloud`, `Scrapeless`, `Scrappey` at line 1 column 7"},
    {"lower-case names", kSource, R"("youtube")", "youtube"},
    {"capital letter refused", kSource, R"("Youtube")",
     "unknown variant `Youtube`, expected `youtube` or `google` at line 1 column 9"},
    {"last letter in another case", kInput, R"("LinkOrID")",
     "unknown variant `LinkOrID`, expected one of `Auto`, `LinkOrId`, `Title` at line 1 column 10"},
    {"blank inside the string", kKind, R"(" QaOnly")",
     "unknown variant ` QaOnly`, expected `RankCheck` or `QaOnly` at line 1 column 9"},
    {"prefix of a name", kKind, R"("Rank")", "unknown variant `Rank`, expected `RankCheck` or `QaOnly` at line 1 column 6"},
    {"empty name", kFilter, R"("")",
     "unknown variant ``, expected one of `AnyTime`, `LastHour`, `Today`, `ThisWeek`, `ThisMonth`, `ThisYear` at line 1 "
     "column 2"},
    {"unknown name in the object form", kMode, R"({"Bro":null})",
     "unknown variant `Bro`, expected `Request` or `Browser` at line 1 column 6"},
    {"object form with a value", kMode, R"({"Browser":1})", "invalid type: integer `1`, expected unit at line 1 column 12"},
    {"object form with a list value", kMode, R"({"Browser":[]})",
     "invalid type: sequence, expected unit at line 1 column 11"},
    {"object form with a second member", kMode, R"({"Browser":null,"Request":null})",
     "expected value at line 1 column 15"},
    {"empty object", kMode, "{}", "expected value at line 1 column 2"},
    {"object form cut off", kMode, R"({"Browser":null)", "EOF while parsing an object at line 1 column 15"},
    {"number", kMode, "1", "expected value at line 1 column 1"},
    {"null", kMode, " null", "expected value at line 1 column 2"},
    {"true", kMode, "true", "expected value at line 1 column 1"},
    {"array", kMode, R"(["Browser"])", "expected value at line 1 column 1"},
    {"end of input", kMode, "", "EOF while parsing a value at line 1 column 0"},
    {"broken string keeps its own error", kMode, "\"Brow", "EOF while parsing a string at line 1 column 5"},
};
// One test instance per row of kCases; PrintTo puts the row's description in the failure output.
INSTANTIATE_TEST_SUITE_P(Cases, EnumReading, ::testing::ValuesIn(kCases));

// For each variant this checks three things. to_string must give the stored name. Compact writing
// must give that name as a bare JSON string, not the object form. Reading the written text must
// return the same variant.
template <class E>
void expect_round_trip(std::initializer_list<std::pair<E, std::string_view>> variants) {
  for (auto [v, name] : variants) {
    EXPECT_EQ(vm::to_string(v), name);
    EXPECT_EQ(to_compact(v), "\"" + std::string(name) + "\"");
    auto back = read<E>(to_compact(v));
    // An ASSERT returns from this helper, so *back is never used after a failed read.
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, v) << name;
  }
}

TEST(EnumWriting, EveryVariantWritesItsNameAndReadsBack) {
  using namespace vm;
  expect_round_trip<Provider>({{Provider::Direct, "Direct"}, {Provider::Cloud, "Cloud"}});
  expect_round_trip<RequestMode>({{RequestMode::Request, "Request"}, {RequestMode::Browser, "Browser"}});
  expect_round_trip<TargetInputMode>(
      {{TargetInputMode::Auto, "Auto"}, {TargetInputMode::LinkOrId, "LinkOrId"}, {TargetInputMode::Title, "Title"}});
  expect_round_trip<TitleMatchMode>({{TitleMatchMode::SmartFuzzy, "SmartFuzzy"},
                                     {TitleMatchMode::Contains, "Contains"},
                                     {TitleMatchMode::Exact, "Exact"}});
  expect_round_trip<SortOrder>({{SortOrder::Relevance, "Relevance"},
                                {SortOrder::UploadDate, "UploadDate"},
                                {SortOrder::ViewCount, "ViewCount"},
                                {SortOrder::Rating, "Rating"}});
  expect_round_trip<UploadFilter>({{UploadFilter::AnyTime, "AnyTime"},
                                   {UploadFilter::LastHour, "LastHour"},
                                   {UploadFilter::Today, "Today"},
                                   {UploadFilter::ThisWeek, "ThisWeek"},
                                   {UploadFilter::ThisMonth, "ThisMonth"},
                                   {UploadFilter::ThisYear, "ThisYear"}});
  // QaSource stores lower-case names, unlike every other enumeration listed here, so its stored
  // name differs from the enumerator's spelling.
  expect_round_trip<QaSource>({{QaSource::Youtube, "youtube"}, {QaSource::Google, "google"}});
  expect_round_trip<ScheduleKind>({{ScheduleKind::RankCheck, "RankCheck"}, {ScheduleKind::QaOnly, "QaOnly"}});
}

// An older name reads as Provider::Cloud itself, not as a separate variant, so writing gives the
// current name and the older one is not kept.
TEST(EnumWriting, AnOlderProviderNameIsWrittenBackAsCloud) {
  auto v = read<vm::Provider>(R"("Scrappey")");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(to_compact(*v), R"("Cloud")");
}

// These matchers compare whole names exactly, with no trimming or case folding. Their error text
// is the reader's text without the line and column suffix.
TEST(EnumMatching, MatchersTakeExactNamesOnly) {
  EXPECT_EQ(*vm::match_provider_name("Direct"), vm::Provider::Direct);
  EXPECT_EQ(*vm::match_provider_name("Scrapeless"), vm::Provider::Cloud);
  EXPECT_EQ(vm::match_provider_name("Direct ").error(),
            "unknown variant `Direct `, expected one of `Direct`, `Cloud`, `Scrapeless`, `Scrappey`");
  EXPECT_EQ(*vm::match_upload_filter_name("ThisYear"), vm::UploadFilter::ThisYear);
  EXPECT_EQ(*vm::match_title_match_mode_name("Exact"), vm::TitleMatchMode::Exact);
  EXPECT_EQ(*vm::match_sort_order_name("Rating"), vm::SortOrder::Rating);
  EXPECT_EQ(vm::match_qa_source_name("GOOGLE").error(), "unknown variant `GOOGLE`, expected `youtube` or `google`");
}

// The enumeration as a record member: a failure stops the record with the same text.
struct Job {
  // The defaults differ from the values the test reads, so a member left unread would show up in
  // the checks.
  vm::ScheduleKind kind = vm::ScheduleKind::RankCheck;
  vm::QaSource source = vm::QaSource::Youtube;
};

}  // namespace

// Registers Job with the record reader and writer. The stored key for source is qa_source, not the
// member's name.
template <>
struct vm::json::RecordTraits<Job> {
  static constexpr std::string_view name = "Job";
  static constexpr auto fields = std::make_tuple(field("kind", &Job::kind), field("qa_source", &Job::source));
};

namespace {

// One record reads kind in the object form and qa_source as a plain string.
TEST(EnumInRecord, ReadsBothFormsAndStopsAtABadName) {
  auto j = read<Job>(R"({"kind":{"QaOnly":null},"qa_source":"google"})");
  ASSERT_TRUE(j.ok()) << j.error();
  EXPECT_EQ(j->kind, vm::ScheduleKind::QaOnly);
  EXPECT_EQ(j->source, vm::QaSource::Google);
  EXPECT_EQ(vm::json::to_pretty(*j), "{\n  \"kind\": \"QaOnly\",\n  \"qa_source\": \"google\"\n}");

  auto bad = read<Job>(R"({"kind":"QaOnly","qa_source":"Google"})");
  ASSERT_FALSE(bad.ok());
  // The column counts from the start of the whole record up to the bad value's closing quote: 37
  // characters, not the 8 of the value alone.
  EXPECT_EQ(bad.error(), "unknown variant `Google`, expected `youtube` or `google` at line 1 column 37");
}

}  // namespace
