// The formats for people, each rendered from a typed Report, the same records the JSON document of
// the run is written from: a table, CSV or TSV, and an SVG chart.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <tl/expected.hpp>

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

}  // namespace kapstats_people
