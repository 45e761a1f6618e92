// The report of one run as typed records: what the JSON document is written from and what every
// format for people reads. A summary has account records and reseller records, a detail report
// a row per bucket; each record holds one cell per requested KAP column (usage, limit, faults)
// and, when reguard values were asked for, the four MySQL values. Names are decided before a
// record is made; a record never looks anything up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kapstats_core/reguard_status.h"
#include "kapstats_db/resource.h"
#include "kapstats_db/rgd_row.h"

namespace kapstats_people {

// A requested KAP column, as the document keys it ("cpu"). A word that names no resource is a
// column all the same: its values are 0.
struct ReportColumn {
  std::string name;
  std::optional<kapstats_db::Resource> resource;
};

// The column named `name`: the resource whose key it is, or none.
ReportColumn column_named(std::string name);

// The values of one KAP column in one record, in the reported units (the resource table's
// ReportUnit); fault counts are counts.
struct ResourceCell {
  double usage = 0;
  double limit = 0;
  std::int64_t faults = 0;
  // The lowest and highest level among what the usage is the average of (a raw sample's value,
  // an hourly row's): in a detail row for people; elsewhere the usage itself.
  double low = 0;
  double high = 0;
  // The largest value of the rows the usage is the average of: a raw sample's, or an hourly row's
  // (the mean of its hour, not its highest minute).
  double peak = 0;
};

// A resource's cell from its values as the history reads them (stored value / stored divisor):
// usage, peak and limit times the resource's report factor, the fault count truncated and
// saturated; low and high are the usage.
ResourceCell reported_cell(kapstats_db::Resource resource, double average, double peak,
                           double limit, double faults);

// The reguard values of one record: MySQL CPU as reguard counts it, I/O in bytes.
struct MysqlCells {
  double cpu = 0;
  std::int64_t io = 0;
  std::int64_t cpu_limit = 0;
  std::int64_t io_limit = 0;
};

// One reguard sample's values: its CPU sum to one decimal (halves away from zero), its reads and
// writes times 1 MiB, its CPU limit, and its read and write limits times 1 MiB (integers,
// saturated).
MysqlCells reguard_cells(const kapstats_db::RgdRow& row);

// The values of several reguard samples, as a row or a window shows them: the mean of their CPU
// to one decimal (halves away from zero), the mean of their I/O in bytes (saturated), and the
// limits of the latest of them (`latest`, as reguard_cells gives it).
MysqlCells reguard_mean_cells(double mean_cpu, double mean_io_bytes, const MysqlCells& latest);

// An account's reguard samples of a window, as a summary for people shows them (the mean of
// each value, the limits of the latest sample).
MysqlCells reguard_window_cells(const kapstats_db::RgdWindowRow& window);

// Where an account of a comparison has rows: in both windows, in the current one only (new), or
// in the earlier one only (gone).
enum class Presence { Both, New, Gone };

// A record's values in the earlier window of a comparison (--compare).
struct EarlierValues {
  std::vector<ResourceCell>
      cells;  // one per ReportFrame::columns; none for a row without KAP values
  std::optional<MysqlCells> mysql;
  double order_value = 0;
  // A detail row's: the earlier row's bucket and span.
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::int64_t span_from = 0;
  std::int64_t span_to = 0;
};

// An account of the summary. An entry of a reseller's own KAP that is listed among the accounts
// is in the reseller form: `name` is the reseller's, and it has no domain, reseller or MySQL
// values.
struct AccountRecord {
  std::int64_t id = 0;
  bool reseller_form = false;
  std::string name;  // the account's user name, or "N/A"
  std::string domain;
  std::string reseller;
  std::vector<ResourceCell> cells;  // one per ReportFrame::columns
  std::optional<MysqlCells> mysql;
  double order_value = 0;  // the value the summary is ordered by (never in the document)
  // The ordering value per period of ReportFrame::periods; nothing where the account has no row
  // (for people only).
  std::vector<std::optional<double>> periods = {};
  // In a comparison: where the account has rows, and its values in the earlier window. A gone
  // account's record has no values of the current window (no cells, no MySQL values).
  Presence presence = Presence::Both;
  std::optional<EarlierValues> before = {};
};

// A reseller's own KAP.
struct ResellerRecord {
  std::int64_t id = 0;
  std::string name;  // the reseller's user name, or "N/A"
  std::vector<ResourceCell> cells;
  double order_value = 0;
  std::vector<std::optional<double>> periods = {};  // as an account record's
  Presence presence = Presence::Both;               // as an account record's
  std::optional<EarlierValues> before = {};
};

// What a detail row for people was made from: raw samples, hourly rows, or both.
enum class RowSource { Raw, Hourly, Mixed };

// A row of the detail report, `from` inclusive and `to` exclusive. In the document a bucket of
// the statement; for people a row of the display series, which also says what it stands for.
struct DetailRow {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::vector<ResourceCell> cells;  // one per ReportFrame::columns; none when `kap` is false
  bool kap = true;                  // false: a row of reguard samples alone, without KAP values
  std::optional<MysqlCells> mysql;
  // The span the values stand for (within the window, never another row's), the samples they are
  // the average of, and what they were read from. In the document's rows: the bucket, 0, Raw.
  std::int64_t span_from = 0;
  std::int64_t span_to = 0;
  std::int64_t samples = 0;
  RowSource source = RowSource::Raw;
  // In a comparison: the earlier window's row at the same offset from its start, when there is
  // one.
  std::optional<EarlierValues> before = {};
};

// What the summary is ordered by: reguard data, or one measure of one resource, or the total of
// all faults.
struct OrderKey {
  bool mysql = false;
  kapstats_db::OrderColumn column;  // unused with `mysql`
};

// The frame of a report: what every writer reads beside its records, which travel apart as a
// stream (records.h).
struct ReportFrame {
  bool detail = false;
  std::optional<std::int64_t> id;     // the detail report's KAP id
  std::optional<std::string> name;    // the detail report's account name, when known
  std::vector<ReportColumn> columns;  // requested KAP columns, each once, in request order
  bool with_mysql = false;            // the records carry the reguard values
  std::int64_t from = 0;              // the window, Unix seconds
  std::int64_t to = 0;
  std::int64_t time_unit = 0;  // the detail report's bucket size, in seconds
  // The part of the window read from hourly rows, both ends inclusive, when there is one.
  std::optional<std::pair<std::int64_t, std::int64_t>> hourly;
  // Why that part was not read from the raw minutes the raw table still holds, when so.
  std::string resolution_note;
  std::int64_t timestamp = 0;
  OrderKey order;  // the summary's ordering
  // A summary's periods, each [start, end): local days for a window over a day, else hours; none
  // when the records carry no values per period.
  std::vector<std::pair<std::int64_t, std::int64_t>> periods;
  kapstats_core::ReguardStatus reguard;
  // With --compare: the earlier window, `shift` seconds before, and where it starts before the
  // history's first row, that row's time (the earlier window's part before it has no rows).
  struct Earlier {
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::int64_t shift = 0;
    std::optional<std::int64_t> history_first;
  };
  std::optional<Earlier> compare = {};
};

}  // namespace kapstats_people
