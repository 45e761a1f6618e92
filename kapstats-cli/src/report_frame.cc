/*
 * Turns a run plan into the record settings and the frame a report is made from, the frame copying
 * its columns and order from those settings.
 */
#include "kapstats_cli/report_frame.h"

#include <variant>

namespace kapstats_cli {

RecordSettings plan_record_settings(const RunPlan& plan) {
  return record_settings(plan.columns, plan.rgd_enabled, plan.reseller_id_offset,
                         plan.ordering.key);
}

kapstats_people::ReportFrame plan_frame(const RunPlan& plan, const RecordSettings& settings) {
  kapstats_people::ReportFrame frame;
  frame.detail = is_detail_scope(plan.scope);
  // std::get throws when the scope holds another alternative, so the id is read only for a detail
  // scope.
  if (frame.detail) frame.id = std::get<SingleId>(plan.scope).id;
  frame.columns = settings.columns;
  frame.with_mysql = settings.with_mysql;
  frame.order = settings.order;
  frame.from = plan.window.from;
  frame.to = plan.window.to;
  frame.time_unit = plan.time_unit;
  return frame;
}

}  // namespace kapstats_cli
