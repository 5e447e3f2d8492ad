#pragma once
// What lies beyond the stand-in, faked deterministically from the request: YouTube results
// pages as the cloud browser would return them, and QA check reports.
#include <cstdint>
#include <string>
#include <string_view>

#include "state.h"

namespace vm::server {

// The query of a YouTube results address ("search_query=" decoded); nothing when the address
// carries none.
std::optional<std::string> query_of_results_url(std::string_view url);

// The 11-character video ID of the i-th (0-based) result of a query.
std::string fake_video_id(std::string_view query, int index);

// A results page whose ytInitialData lists 20 videos made from the query; with `browser`, also
// the cloud browser's "vl-results" list with 6 more videos per scroll pass. A query longer than
// a YouTube search can be is held to that length first.
std::string fake_results_page(std::string_view query, bool browser, int scrolls);

// A real PNG (640 x 360) in standard base64, coloured after the video ID.
std::string fake_screenshot_base64(std::string_view video_id);

// The finished report of a QA check order (the start request's body).
Json fake_qa_report(const Json& order, int64_t id, const std::string& user_email);
// The same without its "screenshot" member, which add_fake_screenshot puts in when the
// report is fetched: making thousands of pictures ahead slows a start with many clients.
Json fake_qa_report_without_picture(const Json& order, int64_t id, const std::string& user_email);
// Puts in the screenshot of the report's video.
void add_fake_screenshot(Json& report);

// Stage texts a QA job walks through, for its order.
std::vector<std::string> fake_qa_stages(const Json& order);

}  // namespace vm::server
