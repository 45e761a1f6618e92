// The report of a run held whole for the formats for people: the typed records the JSON document
// of the same run is written from, with what they need to be read without the options.
#pragma once

#include <cstdint>

#include "kapstats_cli/gather.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// The report of a run whose data is gathered, its records made by visit_records.
kapstats_people::Report collect_report(const RunPlan& plan, const RunData& data, std::int64_t now,
                                       const kapstats_core::ReguardStatus& reguard);

}  // namespace kapstats_cli
