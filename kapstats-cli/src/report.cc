#include "kapstats_cli/report.h"

#include <variant>

#include "kapstats_cli/assemble.h"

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
  visit_records(plan, data,
                RecordVisitor{[](RecordList) {},
                              [&report](const kapstats_people::AccountRecord& record) {
                                report.users.push_back(record);
                              },
                              [&report](const kapstats_people::ResellerRecord& record) {
                                report.resellers.push_back(record);
                              },
                              [&report](const kapstats_people::DetailRow& record) {
                                report.rows.push_back(record);
                              },
                              [] {}});
  return report;
}

}  // namespace kapstats_cli
