// The records of --compare: each account (and reseller's own KAP) of a summary with its values in
// the current window and in the earlier one, ordered by the change of the ordering value; each
// row of a detail report with the earlier window's row at the same offset; and the JSON document
// of a comparison, which is its own (the document without the option is untouched).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "kapstats_cli/document.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/report_records.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_people/records.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// The records of a comparison, made once (a summary is ordered by the changes, which need every
// record), then handed to each pass of a writer.
struct ComparedRecords {
  std::vector<kapstats_people::AccountRecord> accounts;
  std::vector<kapstats_people::ResellerRecord> resellers;
  // A detail report's rows of one window, made one at a time as the stream is read: a series
  // is never held twice.
  struct Rows {
    std::size_t count = 0;
    std::function<kapstats_people::DetailRow(std::size_t)> row;
  };
  std::shared_ptr<const Rows> now;
  std::shared_ptr<const Rows> before;
  std::int64_t shift = 0;
  bool detail = false;

  // REQUIRES: the data the records were made from outlives the stream.
  kapstats_people::RecordStream stream() const;
};

// The summary's records: the accounts of the current window (its filters select them), each
// with its earlier values where it had rows then (else new); without a filter, the accounts of
// the earlier window alone after them (gone, with no current values). Those in both windows come
// first, by the change of the ordering value (largest rise first, then by id), then the new ones
// by their value, then the gone ones by their earlier value; --limit cuts the accounts after that
// order. The resellers' own KAPs alike, never cut. A detail report's rows are the current
// window's, each with the earlier row that starts `shift` before it; the records are the
// formats' (the display series) with `for_people`, else the document's buckets. REQUIRES:
// plan.compare is set; `now` and `before` were gathered for `plan` and earlier_plan(plan).
ComparedRecords compared_records(const RunPlan& plan, const RecordSettings& settings,
                                 const kapstats_people::ReportFrame& frame, const RunData& now,
                                 const RunData& before, bool for_people);

// The JSON document of a comparison: "result", "timestamp", then "compare" (the windows: "from",
// "to", "before_from", "before_to", "shift" and, where the earlier window starts before the
// history's first row, "history_from"), the records ("users" and "resellers", or "user"), each
// {"now": …, "before": …, "change": …, "presence": …} with "now" and "before" in the document's
// record form (left out where the window has none) and "change" by the value columns' CSV keys
// ({"absolute": x, "relative": y}, "relative" left out where the earlier value is 0); then
// "mySqlRgd" and its warning as the document has them. Written to `sink` as it is made.
void write_comparison_document(const kapstats_people::ReportFrame& frame,
                               const RecordSettings& settings, const ComparedRecords& records,
                               std::int64_t now, const kapstats_core::ReguardStatus& reguard,
                               const TextSink& sink);

}  // namespace kapstats_cli
