// The formats for people, and OpenMetrics for Prometheus: one entry each, writing a report to a
// sink from its frame (every member of the Report but its records) and the stream of its records
// (records.h), which each format reads as often as it says. A detail report's records are the
// display series (display_series.h): each row over the time it stands for, with its span, its
// samples and what it was read from.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "kapstats_core/text_sink.h"
#include "kapstats_people/records.h"
#include "kapstats_people/report.h"

namespace kapstats_people {

using kapstats_core::TextSink;

// Aligned columns with a header row under a title line: local times with their offset, memory
// in IEC units, CPU in percent, a row without a value as "-". A summary has a row per account
// and, after a blank line, a block of the resellers; a detail report a row per row of its
// series, FROM and TO its span. With `width` (a terminal's) the columns are fitted to it, text
// columns cut first, a summary too wide in a compact layout; without, no line is cut.
// Passes: a summary's records once (they are held: a table is as wide as its widest cell); a
// detail report's twice, three times past a few thousand rows (then printed in blocks whose
// columns are as wide as the widest cell of any). Fails, after what was written, only when the
// table library cannot be loaded or cannot allocate.
tl::expected<void, std::string> write_table(const ReportFrame& frame, const RecordStream& records,
                                            std::optional<std::size_t> width, const TextSink& sink);

// A header row and a line per record, the values as the document writes them, separated by
// `separator` (',' or '\t'); a value the record does not have is an empty field. A summary's
// lines start with "record" (account or reseller), "id", "name", "domain" and "reseller"; a
// detail report's with "from" and "to" (its bucket) in Unix seconds and in ISO 8601 local time,
// "span_from" and "span_to" (the span its values stand for), "samples" (how many samples they are
// the average of) and "source" (raw, hourly or mixed). CSV quotes a field holding a comma, a
// double quote, CR or LF (RFC 4180, lines end in CRLF); TSV replaces a tab, CR or LF inside a
// field by a blank (lines end in LF). Passes: one, a line written as its record comes.
void write_delimited(const ReportFrame& frame, const RecordStream& records, char separator,
                     const TextSink& sink);

// A self-contained SVG chart (no scripts, fonts, links or images). A detail report has a panel
// per requested column (the usage line, broken where a row has no value, with the band of its
// samples' lowest to highest level; the limit as a step line; fault counts as labels that never
// overprint) and with the reguard values a panel each for MySQL CPU and I/O; a series of more
// rows than half-pixels is drawn from merged points. A summary has a horizontal bar per listed
// account (the first 50; a line counts the others) for the value the report is ordered by, in
// that value's unit. Passes: a detail report's
// records once per panel and once more (a panel holds its points only); a summary's once.
void write_svg(const ReportFrame& frame, const RecordStream& records, const TextSink& sink);

// The OpenMetrics text format, for Prometheus: every family of one unit (base units: a ratio for
// CPU, bytes for memory and MySQL I/O; counts plain), numeric series labelled by id, names and
// owners in one *_info series per account or reseller (a name not known is a label left out).
// A summary, for the node exporter's textfile collector: gauges over the window without
// timestamps, the window's faults as a gauge beside the window's length. A detail report, for
// promtool's backfill: a sample per row stamped with the end of its span, as sar and atop stamp an
// interval's mean, the faults as a counter from the window's start. Ends with "# EOF".
// Passes: once per family (a detail series is held as times and values only).
void write_openmetrics(const ReportFrame& frame, const RecordStream& records, const TextSink& sink);

}  // namespace kapstats_people
