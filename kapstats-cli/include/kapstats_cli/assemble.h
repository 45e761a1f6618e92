// The assembling step of a run: the report records of the gathered data, made one at a time in
// document order as a stream, for the success form of the document or for a format for people.
#pragma once

#include <cstdint>

#include "kapstats_cli/document.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/report_records.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/reguard_status.h"
#include "kapstats_people/records.h"

namespace kapstats_cli {

// The records of the gathered data, made as the stream is read: in summary mode an account record
// per entry (at most the limit, when one is set) and a reseller record per reseller row; in detail
// mode a row per entry (the document's buckets), each made with `settings`. Names are those gather
// decided. REQUIRES: `plan`, `settings` and `data` outlive the stream.
kapstats_people::RecordStream document_records(const RunPlan& plan, const RecordSettings& settings,
                                               const RunData& data);

// Writes the success form of the document to `sink` as its records are made.
void write_success_document(const RunPlan& plan, const RecordSettings& settings,
                            const RunData& data, std::int64_t now,
                            const kapstats_core::ReguardStatus& reguard, const TextSink& sink);

}  // namespace kapstats_cli
