// The frame of a run's report, made once per run from its settled plan (after the time unit is
// settled, before any record is made): the settings every record is made with, and what every
// writer reads beside the records. What only the gathered data knows (the account's name, the
// part read from hourly rows) is added to the frame after the gathering step.
#pragma once

#include "kapstats_cli/report_records.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_people/report.h"

namespace kapstats_cli {

// The settings every record of the plan's report is made with.
RecordSettings plan_record_settings(const RunPlan& plan);

// The frame of the plan's report, whose records are made with `settings`: every member but the
// account's name, the time, the reguard status and the part read from hourly rows.
kapstats_people::ReportFrame plan_frame(const RunPlan& plan, const RecordSettings& settings);

}  // namespace kapstats_cli
