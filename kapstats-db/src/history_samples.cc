#include "kapstats_db/history_samples.h"

#include <string>

#include "select_list.h"
#include "value_text.h"

namespace kapstats_db {
namespace {

// The columns read, in this order: the kind, the time, the id, the weight, then each resource's
// value, limit and fault columns.
constexpr std::size_t HEAD_COLUMNS = 4;
constexpr std::size_t SAMPLE_COLUMNS = HEAD_COLUMNS + 3 * RESOURCE_COUNT;

double weight_of(double time) { return time > 0 ? time : 1; }

// A sample of the integer values of one row, in the statement's column order.
HistorySample sample_of(std::span<const std::int64_t> row) {
  HistorySample sample;
  sample.hourly = row[0] != 0;
  sample.created = row[1];
  sample.id = row[2];
  sample.weight = weight_of(static_cast<double>(row[3]));
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    StoredValues& values = sample.values[k];
    values.value = static_cast<double>(row[HEAD_COLUMNS + 3 * k]);
    values.limit = static_cast<double>(row[HEAD_COLUMNS + 3 * k + 1]);
    values.fault = static_cast<double>(row[HEAD_COLUMNS + 3 * k + 2]);
  }
  return sample;
}

// The same of a row read as text; an unreadable value is 0 (a NULL weight 1).
HistorySample sample_of(const TextRow& row) {
  HistorySample sample;
  const auto at = [&row](std::size_t column) {
    return column < row.columns.size() ? &row.columns[column].second : nullptr;
  };
  sample.hourly = read_double(at(0)) != 0;
  sample.created = read_integer(at(1)).value_or(static_cast<std::int64_t>(read_double(at(1))));
  sample.id = read_integer(at(2)).value_or(0);
  sample.weight = weight_of(read_double(at(3)));
  for (std::size_t k = 0; k < RESOURCE_COUNT; ++k) {
    StoredValues& values = sample.values[k];
    values.value = read_double(at(HEAD_COLUMNS + 3 * k));
    const std::string* limit = at(HEAD_COLUMNS + 3 * k + 1);
    values.limit = read_double(limit);
    values.has_limit = limit != nullptr && *limit != "NULL";
    values.fault = read_double(at(HEAD_COLUMNS + 3 * k + 2));
  }
  return sample;
}

}  // namespace

SqlStatement build_sample_statement(Dialect dialect, const HistoryQuery& query,
                                    const std::optional<HourlyRange>& range) {
  const std::string id = std::to_string(query.detail_id.value_or(0));
  const SourceShape shape{"created, id" + resource_columns(), "0 as hourly, 1 as time",
                          "1 as hourly, time", "id IN (0, " + id + ") AND ", ""};
  // The anchor of a row: an hourly row stands for the hour before its time.
  const std::string text = "SELECT hourly, created, id, time" + resource_columns() + " FROM (" +
                           raw_and_hourly(shape, query.from, query.to, range) +
                           ") AS data ORDER BY CASE WHEN hourly = 1 THEN created - " +
                           std::to_string(HOURLY_ROW_SECONDS) +
                           " ELSE created END, hourly DESC, id";
  return with_server_id_placeholders(dialect, text, query.server_id);
}

kapstats_core::Result<void> for_each_history_sample(
    DbEngine& engine, const HistoryQuery& query, const std::optional<HourlyRange>& range,
    const std::function<void(const HistorySample& sample)>& sample) {
  const SqlStatement statement = build_sample_statement(engine.dialect(), query, range);
  // SQLite hands integers over as they are; from a value of another kind on (NULL, a real) the
  // rows are read as text.
  std::size_t handed = 0;
  kapstats_core::Result<IntegerRows> integers =
      engine.for_each_integer_row(statement, [&](std::span<const std::int64_t> row) {
        if (row.size() != SAMPLE_COLUMNS) return false;
        ++handed;
        sample(sample_of(row));
        return true;
      });
  if (!integers) return tl::make_unexpected(integers.error());
  if (*integers == IntegerRows::Read) return {};
  // The rows already handed over come again first, in the same order (one snapshot): skipped.
  std::size_t seen = 0;
  return engine.for_each_row(statement, [&](const TextRow& row) {
    if (seen++ < handed) return;
    sample(sample_of(row));
  });
}

}  // namespace kapstats_db
