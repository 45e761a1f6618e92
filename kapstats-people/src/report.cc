/*
 * Turns stored readings into report cells in their display units. Resource values are multiplied
 * by a factor looked up per resource, while MySQL I/O goes from MiB to bytes; counts and byte
 * totals saturate at the 64-bit range instead of overflowing. A MySQL window takes its usage from
 * means and its limits from its latest row.
 */
#include "kapstats_people/report.h"

#include <utility>

#include "kapstats_core/saturating.h"
#include "kapstats_db/aggregation.h"

namespace kapstats_people {
namespace {

constexpr double MEBIBYTE = 1048576;

}  // namespace

ReportColumn column_named(std::string name) {
  // Looked up before the return, which moves `name` away and leaves nothing dependable to search
  // for.
  const std::optional<kapstats_db::Resource> resource = kapstats_db::resource_for_key(name);
  return {std::move(name), resource};
}

ResourceCell reported_cell(kapstats_db::Resource resource, double average, double peak,
                           double limit, double faults) {
  // Fault counts are not scaled.
  const double scale = kapstats_db::info(resource).report_factor;
  const double usage = average * scale;
  // With a single average there is no spread, so the same usage fills three members.
  return {usage, limit * scale, kapstats_core::saturating_int64(faults),
          usage, usage,         peak * scale};
}

MysqlCells reguard_cells(const kapstats_db::RgdRow& row) {
  return {kapstats_db::reguard_cpu(row.sum_cpu),
          kapstats_core::saturating_int64((row.sum_read + row.sum_write) * MEBIBYTE),
          row.limit_cpu_on_period_end,
          kapstats_core::saturating_sum_times(row.limit_read_on_period_end,
                                              row.limit_write_on_period_end,
                                              static_cast<std::int64_t>(MEBIBYTE))};
}

MysqlCells reguard_mean_cells(double mean_cpu, double mean_io_bytes, const MysqlCells& latest) {
  return {kapstats_db::reguard_cpu(mean_cpu), kapstats_core::saturating_int64(mean_io_bytes),
          latest.cpu_limit, latest.io_limit};
}

MysqlCells reguard_window_cells(const kapstats_db::RgdWindowRow& window) {
  // `mean_io` is in MiB but the callee takes bytes: 0.5 becomes 524288.
  return reguard_mean_cells(window.mean_cpu, window.mean_io * MEBIBYTE,
                            reguard_cells(window.latest));
}

}  // namespace kapstats_people
