// Readings of the formats for people, for the tests that hold them against the JSON document of
// the same run: CSV and TSV rows, the cells of an aligned table, numbers with their units, and
// queries of an SVG file through a real XML parser (xmllint) and renderer (rsvg-convert).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kapstats_cli::testing_support {

using Rows = std::vector<std::vector<std::string>>;

// The records of RFC 4180 text (quoted fields, doubled quotes, CRLF line ends). Fails the test
// (and returns what it read) on a line that does not end in CRLF or a stray quote.
Rows parse_csv(const std::string& text);

// The fields of tab-separated lines ending in LF.
Rows parse_tsv(const std::string& text);

// The cells of an aligned table (a header row, then rows), trimmed. Columns are the runs of
// positions that are not blank in every line; a run under no heading belongs to the heading on
// its right (a right-aligned value wider than its heading). Text values must not hold blanks.
Rows parse_table(const std::vector<std::string>& lines);

// A number as a table shows it: "12.5%" -> 12.5, "1.50 GiB" -> 1.5 * 2^30, "512 B", "4580.82".
std::optional<double> table_number(const std::string& text);

// The XPath 1.0 `expression` of the SVG file at `path`, as text (xmllint --xpath; name elements
// with local-name(), as xmllint binds no prefix to the SVG namespace). Fails the test when
// xmllint cannot read the file.
std::string svg_query(const std::string& path, const std::string& expression);

// The (x, y) pairs of a points attribute.
std::vector<std::pair<double, double>> svg_points(const std::string& points);

// Renders the SVG at `path` to PNG with rsvg-convert and returns the PNG's width and height, or
// nothing (with a test failure) when it does not render (rsvg-convert fails or writes no PNG).
std::optional<std::pair<int, int>> rendered_size(const std::string& path);

// One sample of an OpenMetrics text.
struct MetricSample {
  std::string name;
  std::map<std::string, std::string> labels;
  double value = 0;
  std::optional<std::int64_t> timestamp;  // whole seconds
};

// The samples of an OpenMetrics text as a real parser reads them (python3-prometheus-client's
// strict OpenMetrics parser, in `scratch`); fails the test when it rejects the text.
std::vector<MetricSample> parse_openmetrics(const std::string& text, const std::string& scratch);

}  // namespace kapstats_cli::testing_support
