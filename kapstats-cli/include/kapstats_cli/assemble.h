// The assembling step of a run: the report records of the gathered data, handed out one at a time
// in document order, for the success form of the document or for a format for people.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "kapstats_cli/document.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/report_records.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/reguard_status.h"

namespace kapstats_cli {

// The record lists of a report, named as the document's members.
enum class RecordList { Users, Resellers, User };

// The member name of `list`: "users", "resellers" or "user".
const char* record_list_key(RecordList list);

// Receives the records of a report: each list opened, then its records, then closed. A summary
// opens Users then Resellers (both, even when empty); a detail report opens User.
struct RecordVisitor {
  std::function<void(RecordList list)> open;
  std::function<void(const kapstats_people::AccountRecord& record)> account;
  std::function<void(const kapstats_people::ResellerRecord& record)> reseller;
  std::function<void(const kapstats_people::DetailRow& record)> row;
  std::function<void()> close;
};

// The settings every record of the plan's report is made with.
RecordSettings plan_record_settings(const RunPlan& plan);

// Makes the records of the gathered data, one at a time: in summary mode an account record per
// entry (at most the limit, when one is set) and a reseller record per reseller row; in detail
// mode a row per entry. Names are those gather decided.
void visit_records(const RunPlan& plan, const RunData& data, const RecordVisitor& visitor);

// Writes the success form of the document to `sink` as visit_records makes its records.
void write_success_document(const RunPlan& plan, const RunData& data, std::int64_t now,
                            const kapstats_core::ReguardStatus& reguard, const TextSink& sink);

}  // namespace kapstats_cli
