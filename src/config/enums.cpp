// Stored names of the configuration's enumerations.
#include "config/enums.h"

#include <array>

namespace vm {
namespace {

// Scans the names in order, comparing byte for byte, and returns the value at the same index as
// the first equal name. The static_assert keeps the two arrays the same length, so every name
// index is valid in the values. On no match, the error text lists every accepted name, including
// the extra ones.
template <class E, size_t N, size_t M>
Result<E> match(std::string_view name, const std::array<std::string_view, N>& accepted,
                const std::array<E, M>& values) {
  static_assert(N == M);
  for (size_t i = 0; i < N; ++i)
    if (accepted[i] == name) return values[i];
  return fail(json::unknown_variant(name, accepted));
}

// The enum's value is used directly as the index into the table. A value at or past the table's
// size gives an empty view instead of reading beyond the array.
template <class E, size_t N>
std::string_view name_of(E v, const std::array<std::string_view, N>& names) {
  auto i = static_cast<size_t>(v);
  return i < N ? names[i] : std::string_view{};
}

// Stored names in declaration order; Provider reads two older names as Cloud.
constexpr std::array<std::string_view, 4> kProvider = {"Direct", "Cloud", "Scrapeless", "Scrappey"};
// name_of indexes these tables by enum value, so each must list names in the enum's declaration
// order: SortOrder::ViewCount is 2 and maps to "ViewCount".
constexpr std::array<std::string_view, 2> kRequestMode = {"Request", "Browser"};
constexpr std::array<std::string_view, 3> kTargetInputMode = {"Auto", "LinkOrId", "Title"};
constexpr std::array<std::string_view, 3> kTitleMatchMode = {"SmartFuzzy", "Contains", "Exact"};
constexpr std::array<std::string_view, 4> kSortOrder = {"Relevance", "UploadDate", "ViewCount", "Rating"};
constexpr std::array<std::string_view, 6> kUploadFilter = {"AnyTime",  "LastHour",  "Today",
                                                           "ThisWeek", "ThisMonth", "ThisYear"};
// These two are lowercase, and names match exactly, so "YouTube" or "Google" fail to read.
constexpr std::array<std::string_view, 2> kQaSource = {"youtube", "google"};
constexpr std::array<std::string_view, 2> kScheduleKind = {"RankCheck", "QaOnly"};

}  // namespace

std::string_view to_string(Provider v) {
  // Only the first two names are offered here, so Cloud is always written as "Cloud", and the two
  // extra names can be read but never written.
  return name_of(v, std::array<std::string_view, 2>{kProvider[0], kProvider[1]});
}
std::string_view to_string(RequestMode v) { return name_of(v, kRequestMode); }
std::string_view to_string(TargetInputMode v) { return name_of(v, kTargetInputMode); }
std::string_view to_string(TitleMatchMode v) { return name_of(v, kTitleMatchMode); }
std::string_view to_string(SortOrder v) { return name_of(v, kSortOrder); }
std::string_view to_string(UploadFilter v) { return name_of(v, kUploadFilter); }
std::string_view to_string(QaSource v) { return name_of(v, kQaSource); }
std::string_view to_string(ScheduleKind v) { return name_of(v, kScheduleKind); }

Result<Provider> match_provider_name(std::string_view name) {
  // The value array repeats Cloud at the positions of the two extra names, so "Scrapeless" (index
  // 2) and "Scrappey" (index 3) both read as Cloud.
  return match(name, kProvider,
               std::array<Provider, 4>{Provider::Direct, Provider::Cloud, Provider::Cloud, Provider::Cloud});
}
Result<RequestMode> match_request_mode_name(std::string_view name) {
  return match(name, kRequestMode, std::array<RequestMode, 2>{RequestMode::Request, RequestMode::Browser});
}
Result<TargetInputMode> match_target_input_mode_name(std::string_view name) {
  return match(name, kTargetInputMode,
               std::array<TargetInputMode, 3>{TargetInputMode::Auto, TargetInputMode::LinkOrId, TargetInputMode::Title});
}
Result<TitleMatchMode> match_title_match_mode_name(std::string_view name) {
  return match(name, kTitleMatchMode,
               std::array<TitleMatchMode, 3>{TitleMatchMode::SmartFuzzy, TitleMatchMode::Contains,
                                             TitleMatchMode::Exact});
}
Result<SortOrder> match_sort_order_name(std::string_view name) {
  return match(name, kSortOrder,
               std::array<SortOrder, 4>{SortOrder::Relevance, SortOrder::UploadDate, SortOrder::ViewCount,
                                        SortOrder::Rating});
}
Result<UploadFilter> match_upload_filter_name(std::string_view name) {
  return match(name, kUploadFilter,
               std::array<UploadFilter, 6>{UploadFilter::AnyTime, UploadFilter::LastHour, UploadFilter::Today,
                                           UploadFilter::ThisWeek, UploadFilter::ThisMonth, UploadFilter::ThisYear});
}
Result<QaSource> match_qa_source_name(std::string_view name) {
  return match(name, kQaSource, std::array<QaSource, 2>{QaSource::Youtube, QaSource::Google});
}
Result<ScheduleKind> match_schedule_kind_name(std::string_view name) {
  return match(name, kScheduleKind, std::array<ScheduleKind, 2>{ScheduleKind::RankCheck, ScheduleKind::QaOnly});
}

}  // namespace vm
