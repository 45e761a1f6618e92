// The assembling step of a run: the report records of the gathered data, in the success form of
// the document.
#pragma once

#include <cstdint>
#include <string>

#include "kapstats_cli/document.h"
#include "kapstats_cli/gather.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_core/accounts.h"
#include "kapstats_core/reguard_status.h"

namespace kapstats_cli {

// Writes the document to `sink` as its records are made, one at a time: in summary mode an
// account record per entry (at most the limit, when one is set) and a reseller record per
// reseller row; in detail mode a row per entry. Accounts without a name from the control panel
// are named by `accounts`.
void write_success_document(const RunPlan& plan, const RunData& data, std::int64_t now,
                            const kapstats_core::ReguardStatus& reguard,
                            const kapstats_core::Accounts& accounts, const TextSink& sink);

}  // namespace kapstats_cli
