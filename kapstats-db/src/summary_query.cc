#include "kapstats_db/history_query.h"
#include "select_list.h"

namespace kapstats_db {
namespace {

constexpr const char* SUMMARY_COLUMNS =
    "id, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, io, io_limit, io_fault, mem, "
    "mem_limit, mem_fault, lmemphy, memphy, memphy_fault, lnproc, nproc, nproc_fault, liops, "
    "iops, iops_fault";

std::string weighted_sum(std::string_view value) {
  return "SUM(" + std::string(value) + " * time)";
}

std::string id_filter(const HistoryQuery& query) {
  if (!query.ids || query.ids->empty()) return "";
  std::string filter = " AND id IN (";
  for (size_t i = 0; i < query.ids->size(); ++i) {
    if (i > 0) filter += ",";
    filter += std::to_string((*query.ids)[i]);
  }
  return filter + ")";
}

std::string data_source(const HistoryQuery& query, const std::optional<X60Range>& range) {
  const SourceShape shape{SUMMARY_COLUMNS, "1 as time", "time", "", id_filter(query)};
  return "(" + raw_and_hourly(shape, query.from, query.to, range) + ") AS data";
}

std::string usage_part(Dialect dialect, const UsageFilter& filter, const std::string& den) {
  std::string conditions;
  for (Resource resource : filter.resources) {
    const ResourceInfo& r = info(resource);
    if (!conditions.empty()) conditions += " OR ";
    conditions += "(" + as_double(dialect, weighted_sum(r.value_column)) + " / " + den +
                  ") / NULLIF(" + limit_expression(r) + ", 0) >= " + sql_number(filter.ratio);
  }
  return conditions.empty() ? "" : "(" + conditions + ")";
}

std::string fault_part(const FaultFilter& filter) {
  std::string conditions;
  for (const FaultKey& key : filter.keys) {
    if (!conditions.empty()) conditions += " OR ";
    conditions += fault_sum(key) + " >= " + sql_number(filter.threshold);
  }
  return conditions.empty() ? "" : "(" + conditions + ")";
}

std::string having_clause(Dialect dialect, const HistoryQuery& query, const std::string& den) {
  std::string parts;
  if (query.usage_filter) parts = usage_part(dialect, *query.usage_filter, den);
  if (query.fault_filter) {
    const std::string faults = fault_part(*query.fault_filter);
    if (!faults.empty()) parts += (parts.empty() ? "" : " AND ") + faults;
  }
  return parts.empty() ? "" : " HAVING " + parts;
}

}  // namespace

SqlStatement build_sample_count_statement(Dialect dialect, const HistoryQuery& query) {
  return with_server_id_placeholders(
      dialect,
      std::string("SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM ") + RAW_HISTORY_TABLE +
          " WHERE id = 0 AND server_id = " + SID_MARKER + " AND created >= " +
          std::to_string(query.from) + " AND created < " + std::to_string(query.to),
      query.server_id);
}

SqlStatement build_summary_statement(Dialect dialect, const HistoryQuery& query,
                                     const std::optional<X60Range>& range,
                                     std::int64_t sample_count) {
  // The count is one number: written once as a literal, not computed again in every average.
  const std::string den = std::to_string(sample_count);
  std::string text = "SELECT id, " + select_list(dialect, &weighted_sum, den) + " FROM " +
                     data_source(query, range) + " WHERE id != 0 GROUP BY id" +
                     having_clause(dialect, query, den) + " ORDER BY " +
                     order_alias(query.order_by) + " DESC, id ASC";
  if (query.limit != 0) text += " LIMIT " + std::to_string(query.limit);
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
