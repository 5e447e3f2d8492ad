/*
 * Counts checks by exact status and builds the one-line summary. The report's passed flag, not the
 * counts, chooses between the passed and failed texts.
 */
#include <fmt/format.h>

#include <algorithm>

#include "config/qa_report.h"

namespace vm {

size_t count_checks_with_status(const std::vector<QaCheck>& checks, std::string_view status) {
  return size_t(std::count_if(checks.begin(), checks.end(), [&](const QaCheck& c) { return c.status == status; }));
}

std::string qa_summary_text(const QaReport& r) {
  const size_t pass = count_checks_with_status(r.checks, "pass");
  if (r.passed) {
    const size_t warn = count_checks_with_status(r.checks, "warn");
    // The warning part appears only when some check is "warn": 5 pass and 1 warn give "QA passed ·
    // 5 checks ok, 1 warning(s)".
    return fmt::format("QA passed \u00b7 {} checks ok{}", pass, warn > 0 ? fmt::format(", {} warning(s)", warn) : "");
  }
  return fmt::format("QA failed \u00b7 {} failed, {} ok", count_checks_with_status(r.checks, "fail"), pass);
}

}  // namespace vm
