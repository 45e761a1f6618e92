/*
 * Turns the rows read for one run into a stream of records and writes that stream as the JSON
 * success document. document_records picks the detail or the summary walk from the plan's scope.
 * Either walk pushes records into the visitor's callbacks, opening a list, passing its records and
 * closing it, and skips a callback that is not set. Names are matched to rows by index, values per
 * period and window MySQL values by account key.
 */
#include "kapstats_cli/assemble.h"

#include "kapstats_cli/document.h"
#include "kapstats_cli/kap_id.h"

namespace kapstats_cli {
namespace {

using kapstats_people::RecordList;
using kapstats_people::RecordVisitor;

void visit_summary_records(const RunPlan& plan, const RecordSettings& settings, const RunData& data,
                           const RecordVisitor& visitor) {
  if (visitor.open) visitor.open(RecordList::Users);
  for (std::size_t i = 0; visitor.account && i < data.rows.entries.size(); ++i) {
    // A limit of 0 cuts nothing; a limit of 2 passes entries 0 and 1 and stops at 2. The resellers
    // below are not cut.
    if (plan.ordering.limit != 0 && i >= plan.ordering.limit) break;
    const ReportEntry& entry = data.rows.entries[i];
    const std::optional<std::string>& name = data.names.entries[i];
    kapstats_people::AccountRecord record = account_record(
        entry, settings, data.users.by_uid(entry.key), name, data.limits_of(name), data.users);
    // For people, the account's values per period of the window.
    if (const auto periods = data.period_values.find(entry.key);
        periods != data.period_values.end()) {
      record.periods = periods->second;
    }
    // For people, the window's own MySQL values where the account has reguard samples in it.
    if (plan.window_reguard && record.mysql) {
      // An account missing from window_mysql keeps the values account_record gave it.
      const auto window = data.window_mysql.find(entry.key);
      if (window != data.window_mysql.end()) record.mysql = window->second;
    }
    visitor.account(record);
  }
  if (visitor.close) visitor.close();
  if (visitor.open) visitor.open(RecordList::Resellers);
  for (std::size_t i = 0; visitor.reseller && i < data.rows.reseller_rows.size(); ++i) {
    const kapstats_db::UsageRow* row = data.rows.reseller_rows[i];
    // A reseller's entry has a usage row and a null second pointer, and its key is the row's id,
    // the same id that finds its periods.
    kapstats_people::ResellerRecord record =
        reseller_record(ReportEntry{row, nullptr, row->id}, settings, data.names.resellers[i]);
    if (const auto periods = data.period_values.find(row->id);
        periods != data.period_values.end()) {
      record.periods = periods->second;
    }
    visitor.reseller(record);
  }
  if (visitor.close) visitor.close();
}

void visit_detail_rows(const RunPlan& plan, const RecordSettings& settings, const RunData& data,
                       const RecordVisitor& visitor) {
  // Looked up once, because all rows of a detail report share one name.
  const std::optional<RgdLimitPair> limits = data.limits_of(data.names.detail);
  if (visitor.open) visitor.open(RecordList::User);
  if (visitor.row) {
    for (const ReportEntry& entry : data.rows.entries) {
      visitor.row(detail_row(entry, settings, plan.time_unit, limits));
    }
  }
  if (visitor.close) visitor.close();
}

}  // namespace

kapstats_people::RecordStream document_records(const RunPlan& plan, const RecordSettings& settings,
                                               const RunData& data) {
  // Captured by reference: the plan, settings and data must outlive the returned stream.
  return [&plan, &settings, &data](const RecordVisitor& visitor) {
    if (is_detail_scope(plan.scope)) {
      visit_detail_rows(plan, settings, data, visitor);
    } else {
      visit_summary_records(plan, settings, data, visitor);
    }
  };
}

void write_success_document(const RunPlan& plan, const RecordSettings& settings,
                            const RunData& data, std::int64_t now,
                            const kapstats_core::ReguardStatus& reguard, const TextSink& sink) {
  DocumentWriter writer(sink, "success", now);
  write_records(writer, document_records(plan, settings, data),
                [&settings](const auto& record) { return record_json(record, settings); });
  writer.finish(reguard);
}

}  // namespace kapstats_cli
