/*
 * Fills the kapstats_people report from a run's plan and data and streams its rows. plan_frame
 * needs the plan alone; report_frame adds what is known only after the run, and people_records
 * delivers the rows apart from either.
 */
#include "kapstats_cli/report.h"

#include <variant>

#include "kapstats_cli/assemble.h"
#include "kapstats_people/display_series.h"

namespace kapstats_cli {

kapstats_people::Report plan_frame(const RunPlan& plan) {
  const RecordSettings settings = plan_record_settings(plan);
  kapstats_people::Report report;
  report.detail = is_detail_scope(plan.scope);
  // std::get throws when the scope holds another alternative, so the id is read in detail scope
  // only.
  if (report.detail) report.id = std::get<SingleId>(plan.scope).id;
  report.columns = settings.columns;
  report.with_mysql = settings.with_mysql;
  report.order = settings.order;
  report.from = plan.window.from;
  report.to = plan.window.to;
  report.time_unit = plan.time_unit;
  return report;
}

kapstats_people::Report report_frame(const RunPlan& plan, const RunData& data, std::int64_t now,
                                     const kapstats_core::ReguardStatus& reguard) {
  kapstats_people::Report report = plan_frame(plan);
  report.name = data.names.detail;
  report.timestamp = now;
  report.reguard = reguard;
  if (data.hourly) report.hourly = std::make_pair(data.hourly->start, data.hourly->end);
  return report;
}

kapstats_people::RecordStream people_records(const RunPlan& plan, const RunData& data) {
  if (!plan.display_series) return document_records(plan, data);
  // The stream keeps references, so plan and data must outlive it. Each callback may be unset, and
  // the frame is built once for all rows.
  return [&plan, &data](const kapstats_people::RecordVisitor& visitor) {
    if (visitor.open) visitor.open(kapstats_people::RecordList::User);
    if (visitor.row) {
      const kapstats_people::Report frame = plan_frame(plan);
      for (const kapstats_people::SeriesRow& row : data.display_rows) {
        visitor.row(kapstats_people::detail_row_of(frame, row));
      }
    }
    if (visitor.close) visitor.close();
  };
}

}  // namespace kapstats_cli
