#include <cstdio>
#include <cstdlib>
#include <utility>

#include "kapstats_core/text.h"
#include "kapstats_db/history_query.h"
#include "select_list.h"

namespace kapstats_db {
namespace {

constexpr const char* SUMMARY_COLUMNS =
    "id, cpu, cpu_limit, cpu_fault, mep, mep_limit, mep_fault, io, io_limit, io_fault, mem, "
    "mem_limit, mem_fault, lmemphy, memphy, memphy_fault, lnproc, nproc, nproc_fault, liops, "
    "iops, iops_fault";

// Usage filter keys (lower-cased) and the resource they name.
constexpr std::pair<std::string_view, std::size_t> USAGE_KEYS[] = {
    {"cpu", 0},   {"acpu", 0},   {"cpu_avg", 0},   {"ep", 1},   {"aep", 1},   {"mep_avg", 1},
    {"vmem", 2},  {"avmem", 2},  {"vmem_avg", 2},  {"pmem", 3}, {"apmem", 3}, {"pmem_avg", 3},
    {"nproc", 4}, {"anproc", 4}, {"nproc_avg", 4}, {"io", 5},   {"aio", 5},   {"io_avg", 5},
    {"iops", 6},  {"aiops", 6},  {"iops_avg", 6},
};

// Fault filter keys (lower-cased) and the fault sum they name.
constexpr std::pair<std::string_view, const char*> FAULT_KEYS[] = {
    {"cpu", "SUM(cpu_fault)"},      {"cpuf", "SUM(cpu_fault)"},     {"mcpu", "SUM(cpu_fault)"},
    {"ep", "SUM(mep_fault)"},       {"mep", "SUM(mep_fault)"},      {"epf", "SUM(mep_fault)"},
    {"mem", "SUM(mem_fault)"},      {"vmem", "SUM(mem_fault)"},     {"vmemf", "SUM(mem_fault)"},
    {"pmem", "SUM(memphy_fault)"},  {"pmemf", "SUM(memphy_fault)"}, {"nproc", "SUM(nproc_fault)"},
    {"nprocf", "SUM(nproc_fault)"}, {"io", "SUM(io_fault)"},        {"iof", "SUM(io_fault)"},
    {"iops", "SUM(iops_fault)"},    {"iopsf", "SUM(iops_fault)"},   {"any", ANY_FAULTS_SUM},
    {"anyf", ANY_FAULTS_SUM},       {"any_faults", ANY_FAULTS_SUM},
};

// Order keys (upper-cased) and their column aliases; any other key orders by aCPU.
constexpr std::pair<std::string_view, const char*> ORDER_KEYS[] = {
    {"ACPU", "aCPU"},     {"CPU", "aCPU"},       {"MCPU", "mCPU"},
    {"LCPU", "lCPU"},     {"CPUF", "CPUf"},      {"CPU_FAULT", "CPUf"},
    {"AEP", "aEP"},       {"EP", "aEP"},         {"MEP", "mEP"},
    {"LEP", "lEP"},       {"EPF", "EPf"},        {"EP_FAULT", "EPf"},
    {"AVMEM", "aVMem"},   {"VMEM", "aVMem"},     {"MVMEM", "mVMem"},
    {"LVMEM", "lVMem"},   {"VMEMF", "VMemF"},    {"VMEM_FAULT", "VMemF"},
    {"APMEM", "aPMem"},   {"PMEM", "aPMem"},     {"MPMEM", "mPMem"},
    {"LPMEM", "lPMem"},   {"PMEMF", "PMemF"},    {"PMEM_FAULT", "PMemF"},
    {"ANPROC", "aNproc"}, {"NPROC", "aNproc"},   {"MNPROC", "mNproc"},
    {"LNPROC", "lNproc"}, {"NPROCF", "NprocF"},  {"NPROC_FAULT", "NprocF"},
    {"AIO", "aIO"},       {"IO", "aIO"},         {"MIO", "mIO"},
    {"LIO", "lIO"},       {"IOF", "IOf"},        {"IO_FAULT", "IOf"},
    {"AIOPS", "aIOPS"},   {"IOPS", "aIOPS"},     {"MIOPS", "mIOPS"},
    {"LIOPS", "lIOPS"},   {"IOPSF", "IOPSf"},    {"IOPS_FAULT", "IOPSf"},
    {"ANYF", "anyF"},     {"ANY_FAULT", "anyF"},
};

std::string weighted_sum(const char* value) { return std::string("SUM(") + value + " * time)"; }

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
  const std::string raw_rows = std::string("SELECT ") + SUMMARY_COLUMNS + ", 1 as time FROM " +
                               RAW_HISTORY_TABLE + " WHERE server_id = " + SID_MARKER +
                               " AND created >= " + std::to_string(query.from) + " AND created < " +
                               std::to_string(query.to);
  if (!range) return "(" + raw_rows + id_filter(query) + ") AS data";
  const std::string start = std::to_string(range->start);
  const std::string end = std::to_string(range->end);
  return "(" + raw_rows + " AND NOT (created >= " + start + " AND created <= " + end + ")" +
         id_filter(query) + " UNION ALL SELECT " + SUMMARY_COLUMNS + ", time FROM " +
         HOURLY_HISTORY_TABLE + " WHERE server_id = " + SID_MARKER + " AND created >= " + start +
         " AND created <= " + end + id_filter(query) + ") AS data";
}

// The number of server-wide raw samples in the window, 1 when there is none.
std::string sample_count(const HistoryQuery& query) {
  return std::string("(SELECT COALESCE(NULLIF(COUNT(*), 0), 1) FROM ") + RAW_HISTORY_TABLE +
         " WHERE id = 0 AND server_id = " + SID_MARKER +
         " AND created >= " + std::to_string(query.from) + " AND created < " +
         std::to_string(query.to) + ")";
}

// A broken contract of the builder's caller, which validates the keys: a fatal stop, like
// running out of memory.
[[noreturn]] void unvalidated_fault_key(const std::string& key) {
  std::fprintf(stderr, "unvalidated --by-fault field %s reached SQL builder\n", key.c_str());
  std::abort();
}

std::string usage_part(Dialect dialect, const UsageFilter& filter, const std::string& den) {
  std::string conditions;
  for (const std::string& field : filter.fields) {
    const std::string key = kapstats_core::to_lower(field);
    for (const auto& [name, index] : USAGE_KEYS) {
      if (name != key) continue;
      const ResourceColumns& r = RESOURCE_COLUMNS[index];
      if (!conditions.empty()) conditions += " OR ";
      conditions += "(" + as_double(dialect, weighted_sum(r.value)) + " / " + den + ") / NULLIF(" +
                    limit_expression(r) + ", 0) >= " + sql_number(filter.ratio);
      break;
    }
  }
  return conditions.empty() ? "" : "(" + conditions + ")";
}

std::string fault_part(const FaultFilter& filter) {
  std::string conditions;
  for (const std::string& field : filter.fields) {
    const std::string key = kapstats_core::to_lower(field);
    const char* sum = nullptr;
    for (const auto& [name, fault_sum] : FAULT_KEYS) {
      if (name == key) sum = fault_sum;
    }
    if (sum == nullptr) unvalidated_fault_key(key);
    if (!conditions.empty()) conditions += " OR ";
    conditions += std::string(sum) + " >= " + sql_number(filter.threshold);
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

const char* order_column(const std::string& order_by) {
  const std::string key = kapstats_core::to_upper(order_by);
  for (const auto& [name, alias] : ORDER_KEYS) {
    if (name == key) return alias;
  }
  return "aCPU";
}

}  // namespace

SqlStatement build_summary_statement(Dialect dialect, const HistoryQuery& query,
                                     const std::optional<X60Range>& range) {
  const std::string den = sample_count(query);
  std::string text = "SELECT id, " + select_list(dialect, &weighted_sum, den) + " FROM " +
                     data_source(query, range) + " WHERE id != 0 GROUP BY id" +
                     having_clause(dialect, query, den) + " ORDER BY " +
                     order_column(query.order_by) + " DESC";
  if (query.limit != 0) text += " LIMIT " + std::to_string(query.limit);
  return with_server_id_placeholders(dialect, text, query.server_id);
}

}  // namespace kapstats_db
