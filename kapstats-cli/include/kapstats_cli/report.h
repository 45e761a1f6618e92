// The report of a run for the formats for people: its frame (the plan's, completed with what only
// the gathered data knows) and its records: a summary's, the document's own; a detail report's,
// the display series gathered for people.
#pragma once

#include <cstdint>

#include "kapstats_cli/gather.h"
#include "kapstats_cli/report_records.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_people/records.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// The plan's frame completed by the gathered run: the account's name, the time, the reguard
// status and the part read from hourly rows.
kapstats_people::ReportFrame report_frame(kapstats_people::ReportFrame frame, const RunData& data,
                                          std::int64_t now,
                                          const kapstats_core::ReguardStatus& reguard);

// The records the formats for people read. REQUIRES: the arguments outlive the stream.
kapstats_people::RecordStream people_records(const RunPlan& plan, const RecordSettings& settings,
                                             const kapstats_people::ReportFrame& frame,
                                             const RunData& data);

}  // namespace kapstats_cli
