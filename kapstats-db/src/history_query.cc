#include "kapstats_db/history_query.h"

#include <cmath>
#include <unordered_map>

#include "kapstats_core/saturating.h"
#include "kapstats_core/text.h"
#include "select_list.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

constexpr std::int64_t HOUR_SECONDS = 3600;
// An hourly row stands for the 3600 seconds ending at its `created`.
constexpr std::int64_t HOURLY_ROW_REACH = 3599;

double round_to_thousandths(double value) { return std::round(value * 1000) / 1000; }

// The row's values by lower-cased column name; a later column of a name replaces an earlier one.
std::unordered_map<std::string, const std::string*> by_lower_name(const TextRow& row) {
  std::unordered_map<std::string, const std::string*> values;
  for (const auto& [name, value] : row.columns) {
    values[kapstats_core::ascii_lower(name)] = &value;
  }
  return values;
}

const std::string* lookup(const std::unordered_map<std::string, const std::string*>& values,
                          const std::string& name) {
  auto found = values.find(kapstats_core::ascii_lower(name));
  return found == values.end() ? nullptr : found->second;
}

}  // namespace

kapstats_core::Result<std::optional<X60Range>> query_x60_range(DbEngine& engine,
                                                               const HistoryQuery& query) {
  if (query.to - query.from < HOUR_SECONDS + 1) return std::optional<X60Range>();
  const SqlStatement statement = with_server_id_placeholders(
      engine.dialect(),
      std::string("SELECT MIN(created), MAX(created) FROM ") + HOURLY_HISTORY_TABLE +
          " WHERE server_id = " + SID_MARKER + " AND created >= " +
          std::to_string(query.from + HOUR_SECONDS) + " AND created <= " + std::to_string(query.to),
      query.server_id);
  kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(statement);
  if (!rows) return tl::make_unexpected(rows.error());
  if (rows->empty() || rows->front().columns.size() < 2) return std::optional<X60Range>();
  const std::optional<std::int64_t> earliest = read_integer(&rows->front().columns[0].second);
  const std::optional<std::int64_t> latest = read_integer(&rows->front().columns[1].second);
  if (!earliest || !latest) return std::optional<X60Range>();
  return std::optional<X60Range>(X60Range{*earliest - HOURLY_ROW_REACH, *latest});
}

UsageRow read_usage_row(const TextRow& row, const HistoryQuery& query) {
  const auto values = by_lower_name(row);
  UsageRow usage;
  if (query.detail_id) {
    usage.from = read_integer(lookup(values, "time_bucket")).value_or(0);
    usage.to =
        kapstats_core::saturating_add(usage.from, static_cast<std::int64_t>(query.time_unit));
    usage.id = *query.detail_id;
  } else {
    usage.from = query.from;
    usage.to = query.to;
    usage.id = read_integer(lookup(values, "id")).value_or(0);
  }
  for (const ResourceInfo& names : RESOURCES) {
    const std::string stem(names.alias_stem);
    const double scale = names.stored_divisor;
    ResourceValues& r = usage[names.resource];
    r.average = round_to_thousandths(read_double(lookup(values, "a" + stem)) / scale);
    r.peak = round_to_thousandths(read_double(lookup(values, "m" + stem)) / scale);
    r.limit = round_to_thousandths(read_double(lookup(values, "l" + stem)) / scale);
    r.faults = round_to_thousandths(read_double(lookup(values, std::string(names.fault_alias))));
  }
  usage.any_faults = round_to_thousandths(read_double(lookup(values, "anyF")));
  return usage;
}

bool raw_branches_pay(DbEngine& engine) {
  if (engine.dialect() != Dialect::Sqlite) return false;
  const kapstats_core::Result<std::vector<TextRow>> rows = engine.fetch_all(
      {std::string("SELECT COUNT(*) FROM pragma_index_list('") + RAW_HISTORY_TABLE +
           "') AS list JOIN pragma_index_info(list.name) AS first ON first.seqno = 0 LEFT JOIN "
           "pragma_index_info(list.name) AS second ON second.seqno = 1 WHERE first.name = "
           "'created' OR (first.name = 'server_id' AND second.name = 'created')",
       {}});
  if (!rows || rows->empty() || rows->front().columns.empty()) return false;
  return read_integer(&rows->front().columns[0].second).value_or(0) > 0;
}

kapstats_core::Result<std::deque<UsageRow>> query_history(DbEngine& engine,
                                                          const HistoryQuery& query) {
  kapstats_core::Result<std::optional<X60Range>> range = query_x60_range(engine, query);
  if (!range) return tl::make_unexpected(range.error());
  if (*range) (*range)->raw_branches = raw_branches_pay(engine);
  SqlStatement statement;
  if (query.detail_id) {
    statement = build_detail_statement(engine.dialect(), query, *range);
  } else {
    kapstats_core::Result<std::vector<TextRow>> count =
        engine.fetch_all(build_sample_count_statement(engine.dialect(), query));
    if (!count) return tl::make_unexpected(count.error());
    std::int64_t sample_count = 1;
    if (!count->empty() && !count->front().columns.empty()) {
      sample_count = read_integer(&count->front().columns[0].second).value_or(1);
    }
    statement = build_summary_statement(engine.dialect(), query, *range, sample_count);
  }
  // Each row is read into its compact form as it comes.
  std::deque<UsageRow> usage;
  kapstats_core::Result<void> done = engine.for_each_row(
      statement,
      [&usage, &query](const TextRow& row) { usage.push_back(read_usage_row(row, query)); });
  if (!done) return tl::make_unexpected(done.error());
  return usage;
}

}  // namespace kapstats_db
