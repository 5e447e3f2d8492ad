/*
 * Reads the research replies from the server. Each record reader passes its value to
 * json::read_value, which follows that record's RecordTraits in research.h, and the whole-text
 * readers go through json::read. The three list readers take a JSON null as an empty list, and
 * read anything else through HeldList with that list's count from research.h.
 */
#include "cloud/research.h"

namespace vm {

namespace {

// A list member: an array of records held to its count as the record holds it, or null for
// the empty list.
template <const json::ListHold& Hold, class T>
Status<> read_list_or_null(json::Reader& r, std::vector<T>& out) {
  // A null is consumed with next() so the reader moves past it. `out` is cleared so that a reused
  // vector ends up empty rather than keeping entries from an earlier read.
  if (r.peek().kind == json::EventKind::Null) {
    r.next();
    out.clear();
    return ok_status();
  }
  return json::HeldList<Hold>::read(r, out);
}

}  // namespace

Status<> read_research_report(json::Reader& r, ResearchReport& out) { return json::read_value(r, out); }

Result<ResearchReport> read_research_report(std::string_view text) {
  return json::read<ResearchReport>(text);
}

Status<> read_research_video(json::Reader& r, ResearchVideo& out) { return json::read_value(r, out); }

Status<> read_research_stats(json::Reader& r, ResearchStats& out) { return json::read_value(r, out); }

Status<> read_keyword_volume(json::Reader& r, KeywordVolume& out) { return json::read_value(r, out); }

Status<> read_trend_points(json::Reader& r, std::vector<TrendPoint>& out) {
  return read_list_or_null<kTrendPoints>(r, out);
}

Status<> read_channel_stats(json::Reader& r, std::vector<ChannelStat>& out) {
  return read_list_or_null<kReportChannels>(r, out);
}

Status<> read_month_volumes(json::Reader& r, std::vector<MonthVolume>& out) {
  return read_list_or_null<kMonthVolumes>(r, out);
}

Result<KeywordsResult> read_keywords_result(std::string_view text) {
  return json::read<KeywordsResult>(text);
}

}  // namespace vm
