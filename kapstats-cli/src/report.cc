/*
 * Fills the report frame from a finished run and provides its records as a stream, either the
 * document's own records or rows made from the display series.
 */
#include "kapstats_cli/report.h"

#include "kapstats_cli/assemble.h"
#include "kapstats_people/display_series.h"

namespace kapstats_cli {

kapstats_people::ReportFrame report_frame(kapstats_people::ReportFrame frame, const RunData& data,
                                          std::int64_t now,
                                          const kapstats_core::ReguardStatus& reguard) {
  frame.name = data.names.detail;
  frame.timestamp = now;
  frame.reguard = reguard;
  if (data.hourly) frame.hourly = std::make_pair(data.hourly->start, data.hourly->end);
  frame.periods = data.periods;
  return frame;
}

kapstats_people::RecordStream people_records(const RunPlan& plan, const RecordSettings& settings,
                                             const kapstats_people::ReportFrame& frame,
                                             const RunData& data) {
  if (!plan.display_series) return document_records(plan, settings, data);
  // The stream holds references, so frame and data must outlive it. Each call walks the rows
  // afresh, which lets a format read them more than once, and a visitor may leave out callbacks it
  // does not need.
  return [&frame, &data](const kapstats_people::RecordVisitor& visitor) {
    if (visitor.open) visitor.open(kapstats_people::RecordList::User);
    if (visitor.row) {
      for (const kapstats_people::SeriesRow& row : data.display_rows) {
        visitor.row(kapstats_people::detail_row_of(frame, row));
      }
    }
    if (visitor.close) visitor.close();
  };
}

}  // namespace kapstats_cli
