#include "kapstats_cli/assemble.h"

#include "kapstats_cli/document.h"
#include "kapstats_cli/kap_id.h"
#include "kapstats_cli/report_records.h"

namespace kapstats_cli {
namespace {

using kapstats_plugins::UserInfo;

// The name the reguard limits of an account are looked up by: the panel's, else the system's,
// else the empty name.
std::string account_username(std::int64_t uid, const UserInfo* info,
                             const kapstats_core::Accounts& accounts) {
  if (info != nullptr && !info->username.empty()) return info->username;
  return system_username(accounts, uid).value_or("");
}

RecordSettings record_settings(const RunPlan& plan, const kapstats_core::Accounts& accounts) {
  return RecordSettings{plan.columns, plan.rgd_enabled, plan.reseller_id_offset, &accounts};
}

void visit_summary_records(const RunPlan& plan, const RunData& data,
                           const kapstats_core::Accounts& accounts, const RecordVisitor& visitor) {
  const RecordSettings settings = record_settings(plan, accounts);
  const kapstats_plugins::UserIndex index(data.users);
  visitor.open(RecordList::Users);
  std::size_t written = 0;
  for (const ReportEntry& entry : data.rows.entries) {
    if (plan.ordering.limit != 0 && written >= plan.ordering.limit) break;
    const UserInfo* info = data.user_of(entry.key);
    visitor.add(account_record(entry, settings, info,
                               data.limits_of(account_username(entry.key, info, accounts)), index));
    ++written;
  }
  visitor.close();
  visitor.open(RecordList::Resellers);
  for (const kapstats_db::UsageRow* row : data.rows.reseller_rows) {
    const ReportEntry entry{row, nullptr, row->id};
    visitor.add(reseller_record(entry, settings,
                                data.user_of(owner_uid(row->id, plan.reseller_id_offset))));
  }
  visitor.close();
}

void visit_detail_rows(const RunPlan& plan, const RunData& data,
                       const kapstats_core::Accounts& accounts, const RecordVisitor& visitor) {
  const RecordSettings settings = record_settings(plan, accounts);
  const std::int64_t id = std::get<SingleId>(plan.scope).id;
  const std::optional<RgdLimitPair> limits =
      data.limits_of(account_username(id, nullptr, accounts));
  visitor.open(RecordList::User);
  for (const ReportEntry& entry : data.rows.entries) {
    visitor.add(detail_row(entry, settings, plan.time_unit, limits));
  }
  visitor.close();
}

}  // namespace

const char* record_list_key(RecordList list) {
  switch (list) {
    case RecordList::Users:
      return "users";
    case RecordList::Resellers:
      return "resellers";
    case RecordList::User:
      return "user";
  }
  return "";
}

void visit_records(const RunPlan& plan, const RunData& data,
                   const kapstats_core::Accounts& accounts, const RecordVisitor& visitor) {
  if (is_detail_scope(plan.scope)) {
    visit_detail_rows(plan, data, accounts, visitor);
  } else {
    visit_summary_records(plan, data, accounts, visitor);
  }
}

void write_success_document(const RunPlan& plan, const RunData& data, std::int64_t now,
                            const kapstats_core::ReguardStatus& reguard,
                            const kapstats_core::Accounts& accounts, const TextSink& sink) {
  DocumentWriter writer(sink, "success", now);
  visit_records(
      plan, data, accounts,
      RecordVisitor{[&writer](RecordList list) { writer.open_array(record_list_key(list)); },
                    [&writer](const JsonObject& record) { writer.add(record); },
                    [&writer] { writer.close_array(); }});
  writer.finish(reguard);
}

}  // namespace kapstats_cli
