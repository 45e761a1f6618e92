// The report of a run for the formats for people: the typed records the JSON document of the same
// run is written from, with what they need to be read without the options (the frame). The formats
// read the records as they are made, as often as they need them, instead of holding them.
#pragma once

#include <cstdint>

#include "kapstats_cli/assemble.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// Every member of the report of a gathered run but its records.
kapstats_people::Report report_frame(const RunPlan& plan, const RunData& data, std::int64_t now,
                                     const kapstats_core::ReguardStatus& reguard);

// The records of the report whose frame is `frame`, made by visit_records, a detail row marked
// when it holds one hourly row.
void visit_report_records(const kapstats_people::Report& frame, const RunPlan& plan,
                          const RunData& data, const RecordVisitor& visitor);

}  // namespace kapstats_cli
