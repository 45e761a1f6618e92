#include "kapstats_cli/report.h"

#include <variant>

#include "kapstats_cli/assemble.h"
#include "kapstats_db/history_query.h"

namespace kapstats_cli {

kapstats_people::Report collect_report(const RunPlan& plan, const RunData& data, std::int64_t now,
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
  // A bucket shorter than an hour that starts in the hourly part holds one hourly row (the last
  // one's bucket may also hold raw rows of the minutes after it).
  const auto hourly_row = [&report](std::int64_t from) {
    return report.hourly && report.time_unit < kapstats_db::HOURLY_ROW_SECONDS &&
           from >= report.hourly->first && from <= report.hourly->second;
  };
  visit_records(plan, data,
                RecordVisitor{[](RecordList) {},
                              [&report](const kapstats_people::AccountRecord& record) {
                                report.users.push_back(record);
                              },
                              [&report](const kapstats_people::ResellerRecord& record) {
                                report.resellers.push_back(record);
                              },
                              [&report, &hourly_row](const kapstats_people::DetailRow& record) {
                                report.rows.push_back(record);
                                report.rows.back().hourly = hourly_row(record.from);
                              },
                              [] {}});
  return report;
}

}  // namespace kapstats_cli
