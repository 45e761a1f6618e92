#include "kapstats_cli/report.h"

#include <variant>

#include "kapstats_db/history_query.h"

namespace kapstats_cli {

kapstats_people::Report report_frame(const RunPlan& plan, const RunData& data, std::int64_t now,
                                     const kapstats_core::ReguardStatus& reguard) {
  const RecordSettings settings = plan_record_settings(plan);
  kapstats_people::Report report;
  report.detail = is_detail_scope(plan.scope);
  if (report.detail) report.id = std::get<SingleId>(plan.scope).id;
  report.columns = settings.columns;
  report.with_mysql = settings.with_mysql;
  report.order = settings.order;
  report.from = plan.window.from;
  report.to = plan.window.to;
  report.time_unit = plan.time_unit;
  report.timestamp = now;
  report.reguard = reguard;
  if (data.hourly) report.hourly = std::make_pair(data.hourly->start, data.hourly->end);
  return report;
}

void visit_report_records(const kapstats_people::Report& frame, const RunPlan& plan,
                          const RunData& data, const RecordVisitor& visitor) {
  // A bucket shorter than an hour that starts in the hourly part holds one hourly row (the last
  // one's bucket may also hold raw rows of the minutes after it).
  const auto hourly_row = [&frame](std::int64_t from) {
    return frame.hourly && frame.time_unit < kapstats_db::HOURLY_ROW_SECONDS &&
           from >= frame.hourly->first && from <= frame.hourly->second;
  };
  RecordVisitor marking = visitor;
  marking.row = [&visitor, &hourly_row](const kapstats_people::DetailRow& record) {
    if (!hourly_row(record.from)) {
      visitor.row(record);
      return;
    }
    kapstats_people::DetailRow marked = record;
    marked.hourly = true;
    visitor.row(marked);
  };
  visit_records(plan, data, marking);
}

}  // namespace kapstats_cli
