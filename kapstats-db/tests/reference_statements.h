// The summary and detail statements in their first wording, the reference of the statement tests.
#pragma once

#include <optional>

#include "kapstats_db/history_query.h"

namespace kapstats_db {

SqlStatement reference_summary_statement(Dialect dialect, const HistoryQuery& query,
                                         const std::optional<X60Range>& range);
SqlStatement reference_detail_statement(Dialect dialect, const HistoryQuery& query,
                                        const std::optional<X60Range>& range);

}  // namespace kapstats_db
