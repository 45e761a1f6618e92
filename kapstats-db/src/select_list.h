// The pieces that the summary and detail statements share: the select list of the 29 values, the
// dialect's floating division, and the turning of server-id markers into bound placeholders.
#pragma once

#include <string>
#include <string_view>

#include "kapstats_db/engine.h"
#include "kapstats_db/history_query.h"
#include "kapstats_db/resource.h"

namespace kapstats_db {

inline constexpr const char* ANY_FAULTS_SUM =
    "SUM(cpu_fault) + SUM(mep_fault) + SUM(io_fault) + SUM(mem_fault) + SUM(memphy_fault) + "
    "SUM(nproc_fault) + SUM(iops_fault)";

// `sum` made a floating-point value where the dialect's division would otherwise be an integer
// division: REAL (8 bytes) for SQLite, DOUBLE PRECISION for PostgreSQL, whose REAL is single
// precision; MySQL divides exactly as it is.
std::string as_double(Dialect dialect, const std::string& sum);

// "CASE WHEN MIN(limit) > 0 THEN MAX(limit) ELSE 0 END": the largest limit, 0 when any is 0.
std::string limit_expression(const ResourceInfo& resource);

// "SUM(fault column)", or ANY_FAULTS_SUM for every resource's faults.
std::string fault_sum(const FaultKey& key);

// The 29 items: average, peak, limit and faults of each resource, then anyF. `sum_of` gives the
// sum of a value column for the mode, `denominator` the average's divisor.
std::string select_list(Dialect dialect, std::string (*sum_of)(std::string_view value),
                        const std::string& denominator);

// Replaces every SID_MARKER of `text` by a placeholder ("$n" for PostgreSQL, "?" otherwise) and
// binds the server id once per occurrence.
SqlStatement with_server_id_placeholders(Dialect dialect, const std::string& text,
                                         const std::string& server_id);

// `value` as SQL text: the shortest decimal form that reads back as the same double, without
// exponent (0.9, 1).
std::string sql_number(double value);

}  // namespace kapstats_db
