/*
 * Reads the program's output formats back into values that tests can compare. CSV, TSV and tables
 * are split by hand, while SVG and OpenMetrics text go through external tools started with
 * run_process. Malformed input is mostly recorded as a test failure without stopping, so a caller
 * still gets whatever was read and must not take a result as proof that the text was valid.
 */
#include "format_reading.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "child_process.h"

namespace kapstats_cli::testing_support {
namespace {

std::string trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(' ') - start + 1);
}

}  // namespace

Rows parse_csv(const std::string& text) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote has to be tested before the lone one, which would end the field. In
      // "a""b" the first inner quote adds one quote character and the extra ++i skips its twin,
      // giving a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      EXPECT_TRUE(field.empty()) << "a quote inside an unquoted field";
      quoted = true;
    } else if (c == ',') {
      row.push_back(std::move(field));
      field.clear();
    } else if (c == '\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "CR without LF";
      // A record is stored only here, at its CRLF. The clears after each move are needed because a
      // moved-from string or vector has no specified content.
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      ++i;
    } else {
      EXPECT_NE('\n', c) << "a line that does not end in CRLF";
      field += c;
    }
  }
  EXPECT_FALSE(quoted) << "an unterminated quoted field";
  // Text ending in a,b without CRLF leaves a in row and b in field; both are missing from the
  // returned rows, and this check reports it.
  EXPECT_TRUE(field.empty() && row.empty()) << "a last line without CRLF";
  return rows;
}

Rows parse_tsv(const std::string& text) {
  Rows rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t tab = line.find('\t'); tab != std::string::npos;
         start = tab + 1, tab = line.find('\t', start)) {
      fields.push_back(line.substr(start, tab - start));
    }
    // The text after the last tab is a field even when empty, so "a" and a tab give two fields and
    // an empty line gives one.
    fields.push_back(line.substr(start));
    rows.push_back(std::move(fields));
  }
  return rows;
}

Rows parse_table(const std::vector<std::string>& lines) {
  Rows rows;
  if (lines.empty()) return rows;
  std::size_t width = 0;
  for (const std::string& line : lines) width = std::max(width, line.size());
  const auto at = [](const std::string& line, std::size_t i) {
    return i < line.size() ? line[i] : ' ';
  };
  // Runs of positions where some line has a character; a blank in every line separates them.
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < width;) {
    bool blank = true;
    for (const std::string& line : lines) blank = blank && at(line, i) == ' ';
    if (blank) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    // The break comes before ++i, so i ends on the first position blank in every line, or on
    // width, and the run is the half-open range [start, i).
    for (bool any = true; any && i < width; ++i) {
      any = false;
      for (const std::string& line : lines) any = any || at(line, i) != ' ';
      if (!any) break;
    }
    runs.push_back({start, i});
  }
  // Each run belongs to the heading it overlaps, or else to the next heading on its right (a
  // right-aligned value wider than its heading, such as "1.50 GiB" under "PMEM").
  const std::string& header = lines.front();
  std::vector<std::pair<std::size_t, std::size_t>> columns;
  std::vector<std::pair<std::size_t, std::size_t>> pending;
  for (const auto& run : runs) {
    bool heading = false;
    for (std::size_t i = run.first; i < run.second; ++i) heading = heading || at(header, i) != ' ';
    if (!heading) {
      pending.push_back(run);
      continue;
    }
    // With "     MEM" above "1.50 GiB" position 4 is blank in both lines, which splits the value
    // into runs [0, 4) and [5, 8). The first has no heading and waits in pending; the second
    // overlaps MEM and takes the waiting start, so the column is [0, 8).
    const std::size_t start = pending.empty() ? run.first : pending.front().first;
    columns.push_back({start, run.second});
    pending.clear();
  }
  // Runs right of the last heading belong to it: a left-aligned text wider than its heading (a
  // sparkline and its date).
  if (!pending.empty() && !columns.empty()) columns.back().second = pending.back().second;
  EXPECT_FALSE(!pending.empty() && columns.empty()) << "values without a heading";
  for (const std::string& line : lines) {
    std::vector<std::string> cells;
    for (const auto& [start, end] : columns) {
      // substr throws when start lies past the end of the line, so a short line gets an empty cell
      // instead.
      cells.push_back(start < line.size() ? trimmed(line.substr(start, end - start)) : "");
    }
    rows.push_back(std::move(cells));
  }
  return rows;
}

std::optional<double> table_number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // Nothing was consumed, as for a lone dash: that is no number, not zero.
  if (end == text.c_str()) return std::nullopt;
  const std::string unit = trimmed(std::string(end));
  if (unit.empty()) return value;
  if (unit == "%") return value;
  static const char* IEC[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // The factor grows by 1024 per unit passed: "1.50 GiB" misses B, KiB and MiB, reaching 1024^3,
  // and gives 1.5 * 1073741824 = 1610612736. An unlisted unit gives nothing.
  double factor = 1;
  for (const char* name : IEC) {
    if (unit == name) return value * factor;
    factor *= 1024;
  }
  return std::nullopt;
}

std::string svg_query(const std::string& path, const std::string& expression) {
  const ProcessOutput output =
      run_process({"/usr/bin/xmllint", "--noout", "--nonet", "--xpath", expression, path});
  // xmllint --noout still prints the --xpath result; an empty node set exits 10.
  EXPECT_TRUE(output.exit_status == 0 || output.exit_status == 10)
      << expression << ": " << output.err;
  std::string text = output.out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::vector<std::pair<double, double>> svg_points(const std::string& points) {
  std::vector<std::pair<double, double>> pairs;
  std::istringstream words(points);
  std::string word;
  while (words >> word) {
    const std::size_t comma = word.find(',');
    if (comma == std::string::npos) {
      ADD_FAILURE() << "not a point: " << word;
      continue;
    }
    pairs.push_back({std::stod(word.substr(0, comma)), std::stod(word.substr(comma + 1))});
  }
  return pairs;
}

std::optional<std::pair<int, int>> rendered_size(const std::string& path) {
  const std::string png = path + ".png";
  const ProcessOutput output = run_process({"/usr/bin/rsvg-convert", "-o", png, path});
  // Warnings of the font machinery on a bare machine are not errors of the file.
  EXPECT_EQ(0, output.exit_status) << output.err;
  std::ifstream file(png, std::ios::binary);
  // These 24 bytes are the PNG signature (8), the first chunk's length and type (8), width (4) and
  // height (4); a shorter file fails the read and counts as no picture.
  unsigned char head[24] = {};
  if (output.exit_status != 0 || !file.read(reinterpret_cast<char*>(head), sizeof head)) {
    ADD_FAILURE() << "no PNG from rsvg-convert";
    return std::nullopt;
  }
  EXPECT_EQ(0, std::memcmp(head + 1, "PNG", 3));
  // IHDR: width and height, big-endian, at bytes 16 and 20.
  const auto be32 = [&head](int at) {
    // Bytes 0, 0, 2, 88 give 2 * 256 + 88 = 600.
    return (head[at] << 24) | (head[at + 1] << 16) | (head[at + 2] << 8) | head[at + 3];
  };
  return std::make_pair(be32(16), be32(20));
}

std::vector<MetricSample> parse_openmetrics(const std::string& text, const std::string& scratch) {
  const std::string path = scratch + "/metrics.txt";
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the parser opens the file.
  std::ofstream(path, std::ios::binary) << text;
  // One JSON line per sample, or the parser's complaint on standard error and status 1.
  const char* script = R"(
import json, sys
from prometheus_client.openmetrics.parser import text_string_to_metric_families
with open(sys.argv[1], encoding="utf-8") as f:
    text = f.read()
for family in text_string_to_metric_families(text):
    for s in family.samples:
        print(json.dumps({"name": s.name, "labels": s.labels, "value": s.value,
                          "timestamp": None if s.timestamp is None else s.timestamp.sec}))
)";
  const ProcessOutput output = run_process({"/usr/bin/python3", "-c", script, path});
  EXPECT_EQ(0, output.exit_status) << output.err << text;
  std::vector<MetricSample> samples;
  std::istringstream lines(output.out);
  std::string line;
  // json.dumps escapes line feeds inside label values, so one output line is one sample.
  while (std::getline(lines, line)) {
    const nlohmann::json sample = nlohmann::json::parse(line);
    MetricSample read;
    read.name = sample.at("name").get<std::string>();
    read.labels = sample.at("labels").get<std::map<std::string, std::string>>();
    read.value = sample.at("value").get<double>();
    if (!sample.at("timestamp").is_null())
      read.timestamp = sample.at("timestamp").get<std::int64_t>();
    samples.push_back(std::move(read));
  }
  return samples;
}

}  // namespace kapstats_cli::testing_support
