// The formats for people, each rendered from a typed Report, the same records the JSON document of
// the run is written from: a table, CSV or TSV, and an SVG chart.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_people/columns.h"
#include "kapstats_people/report.h"

namespace kapstats_people {

// Aligned columns with a header row under a title line: local times with their offset, memory
// in IEC units, CPU in percent. A summary has a row per account and, after a blank line, a block
// of the resellers; a detail report a row per bucket. With `width` (a terminal's) the columns
// are fitted to it, text columns cut first; without, no line is cut. Fails, with its message,
// only when the table library cannot allocate.
tl::expected<std::string, std::string> render_table(const Report& report,
                                                    std::optional<std::size_t> width);

// A header row and a row per record, the values as the JSON document writes them, separated by
// `separator` (',' or '\t'). A summary's rows start with "record" (account or reseller), "id",
// "name", "domain" and "reseller"; a detail report's with "from" and "to" in Unix seconds and in
// ISO 8601 local time. CSV quotes a field holding a comma, a double quote, CR or LF (RFC 4180,
// lines end in CRLF); TSV replaces a tab, CR or LF inside a field by a blank (lines end in LF).
std::string render_delimited(const Report& report, char separator);

// Where a format writes its text, piece by piece.
using TextSink = std::function<void(std::string_view text)>;

// render_delimited one record at a time, for a report too large to hold: the header line of
// `frame` (a report whose records are not read) goes to `sink` at once, each record's line as it
// is handed in. Records come in document order: a summary's accounts, then its resellers.
// REQUIRES: `frame` outlives the writer.
class DelimitedWriter {
 public:
  DelimitedWriter(const Report& frame, char separator, TextSink sink);
  void account(const AccountRecord& record);
  void reseller(const ResellerRecord& record);
  void row(const DetailRow& record);

 private:
  void flush();  // hands the pending line to the sink

  const Report& frame_;
  char separator_;
  TextSink sink_;
  std::vector<ColumnSpec> values_;
  std::string pending_;
};

// A self-contained SVG chart (no scripts, fonts, links or images). A detail report has a panel
// per requested column: the usage as a line, the limit as a step line and the buckets with
// faults marked; and with the reguard values a panel each for MySQL CPU and I/O. A summary has a
// horizontal bar per listed account for the value the report is ordered by, in that value's unit.
std::string render_svg(const Report& report);

// The OpenMetrics text format, for Prometheus (the node exporter's textfile collector, or
// promtool's backfill from OpenMetrics). Every value is a gauge in its base unit: CPU as a ratio of
// one core
// (`_ratio`), memory and MySQL I/O in bytes (`_bytes`), the rest as the JSON document counts
// them. A summary has families orvane_statistics_usage_*, _limit_* and _faults labelled by record
// (account or reseller), id, user, reseller and resource, the reguard values when the records
// carry them, and the window's start and end; its samples have no timestamps. A detail report has
// the same families labelled by id and resource, a sample per bucket stamped with the bucket's
// start. Ends with "# EOF".
std::string render_openmetrics(const Report& report);

// Receives the records of a report; a member left empty skips the records of its kind.
struct RecordSink {
  std::function<void(const AccountRecord& record)> account;
  std::function<void(const ResellerRecord& record)> reseller;
  std::function<void(const DetailRow& record)> row;
};

// Hands the records of a report to a sink in document order (a summary's accounts, then its
// resellers; a detail report's rows in time order), as often as it is called.
using RecordSource = std::function<void(const RecordSink& sink)>;

// The records held in `report`. REQUIRES: `report` outlives the source.
RecordSource held_records(const Report& report);

// render_openmetrics to `sink` without holding the report: the records of `frame` are read from
// `records`, once per family (per series in a detail report), and the text goes out in pieces.
void write_openmetrics(const Report& frame, const RecordSource& records, const TextSink& sink);

// render_svg without holding a detail report: the records of `frame` are read from `records`
// once per panel, and a panel holds its points only. A series of more buckets than about two per
// pixel of the plot's width is drawn from points that each stand for the buckets of half a
// pixel: the line through their means, a band from their lowest to their highest usage, the
// highest limit and the summed faults.
std::string render_svg(const Report& frame, const RecordSource& records);

// render_table to `sink` without holding a detail report: the records of `frame` are read from
// `records` a few times, and a detail report of more than a few thousand rows is printed in
// blocks whose columns are as wide as the widest cell of any (not fitted to a terminal). A
// summary's records are held. Fails, after what was written, only when the table library cannot
// allocate.
tl::expected<void, std::string> write_table(const Report& frame, const RecordSource& records,
                                            std::optional<std::size_t> width, const TextSink& sink);

}  // namespace kapstats_people
