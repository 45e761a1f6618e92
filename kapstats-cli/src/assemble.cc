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

void add_summary_records(ReportDocument& document, const RunPlan& plan, const RunData& data,
                         const kapstats_core::Accounts& accounts) {
  const RecordSettings settings = record_settings(plan, accounts);
  const kapstats_plugins::UserIndex index(data.users);
  JsonArray users;
  for (const ReportEntry& entry : data.rows.entries) {
    if (plan.ordering.limit != 0 && users.size() >= plan.ordering.limit) break;
    const UserInfo* info = data.user_of(entry.key);
    users.push_back(account_record(
        entry, settings, info, data.limits_of(account_username(entry.key, info, accounts)), index));
  }
  JsonArray resellers;
  for (const kapstats_db::UsageRow* row : data.rows.reseller_rows) {
    const ReportEntry entry{row, nullptr, row->id};
    resellers.push_back(
        reseller_record(entry, settings, data.user_of(owner_uid(row->id, plan.reseller_id_offset))));
  }
  document.users = std::move(users);
  document.resellers = std::move(resellers);
}

void add_detail_rows(ReportDocument& document, const RunPlan& plan, const RunData& data,
                     const kapstats_core::Accounts& accounts) {
  const RecordSettings settings = record_settings(plan, accounts);
  const std::int64_t id = std::get<SingleId>(plan.scope).id;
  const std::optional<RgdLimitPair> limits =
      data.limits_of(account_username(id, nullptr, accounts));
  JsonArray rows;
  for (const ReportEntry& entry : data.rows.entries) {
    rows.push_back(detail_row(entry, settings, plan.time_unit, limits));
  }
  document.user = std::move(rows);
}

}  // namespace

std::string success_document(const RunPlan& plan, const RunData& data, std::int64_t now,
                             const kapstats_core::ReguardStatus& reguard,
                             const kapstats_core::Accounts& accounts) {
  ReportDocument document;
  document.result = "success";
  document.timestamp = now;
  if (is_detail_scope(plan.scope)) {
    add_detail_rows(document, plan, data, accounts);
  } else {
    add_summary_records(document, plan, data, accounts);
  }
  document.reguard = reguard;
  return write_document(document);
}

}  // namespace kapstats_cli
