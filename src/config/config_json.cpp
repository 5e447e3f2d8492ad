/*
 * Reads and writes the settings record and QA reports as JSON; a whole config is read in parts,
 * and a null checks list counts as empty.
 */
#include <cmath>

#include "config/app_config.h"
#include "config/qa_report.h"

namespace vm {

void ThresholdCodec::write(json::Writer& w, float v) {
  // A NaN or infinite threshold is written as 0.6, so the file always holds a finite number.
  w.f32(std::isfinite(v) ? v : 0.6f);
}

Result<AppConfig> read_app_config(std::string_view json_text) {
  return json::read_in_parts<AppConfig>(json_text);
}

void write_config_pretty_json(const AppConfig& config, std::string& out) {
  json::write_pretty(config, out);
}

Status<> read_qa_report(json::Reader& r, QaReport& out) { return json::read_value(r, out); }

Result<QaReport> read_qa_report(std::string_view text) { return json::read<QaReport>(text); }

Status<> read_qa_checks(json::Reader& r, std::vector<QaCheck>& out) {
  // The null is consumed before clearing, so the reader stands after it.
  if (r.peek().kind == json::EventKind::Null) {
    r.next();
    out.clear();
    return ok_status();
  }
  return json::HeldList<kQaChecks>::read(r, out);
}

}  // namespace vm
