// The report of a run for the formats for people: its frame (every member of the Report but its
// records, with what they need to be read without the options) and its records: a summary's, the
// document's own; a detail report's, the display series gathered for people.
#pragma once

#include <cstdint>

#include "kapstats_cli/gather.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_people/records.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// Every member of the report of the plan but its records and what only the gathered data knows
// (the account's name, the part read from hourly rows): those report_frame adds.
kapstats_people::Report plan_frame(const RunPlan& plan);

// Every member of the report of a gathered run but its records.
kapstats_people::Report report_frame(const RunPlan& plan, const RunData& data, std::int64_t now,
                                     const kapstats_core::ReguardStatus& reguard);

// The records the formats for people read. REQUIRES: `plan` and `data` outlive the stream.
kapstats_people::RecordStream people_records(const RunPlan& plan, const RunData& data);

}  // namespace kapstats_cli
