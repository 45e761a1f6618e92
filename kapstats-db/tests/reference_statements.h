// The summary and detail statements in their first wording, the reference of the statement tests.
#pragma once

#include <optional>

#include "kapstats_db/history_query.h"
#include "kapstats_db/history_statements.h"

namespace kapstats_db {

SqlStatement reference_summary_statement(Dialect dialect, const HistoryQuery& query,
                                         const std::optional<HourlyRange>& range);
SqlStatement reference_detail_statement(Dialect dialect, const HistoryQuery& query,
                                        const std::optional<HourlyRange>& range);

}  // namespace kapstats_db
