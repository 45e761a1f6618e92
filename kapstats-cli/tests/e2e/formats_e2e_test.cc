// The formats for people through the real binary: each carries the values of the JSON document
// of the same run, read back from the format and held against the document.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iomanip>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "fixture_end_to_end.h"
#include "format_reading.h"

namespace kapstats_cli::testing_support {
namespace {

using nlohmann::json;
using Args = std::vector<std::string>;

// How a value reads in a table: to one decimal in percent, to three significant digits in IEC
// units, to two decimals otherwise.
enum class Shown { Percent, Bytes, Count };

// One value column of the formats, and where the JSON document holds it (a peak: nowhere, its
// group empty).
struct ValueColumn {
  std::string name;     // CSV header
  std::string heading;  // table header
  // The keys of the value inside a JSON record, outermost first: usage, cpu, kap means
  // record["usage"]["cpu"]["kap"]. The member is kap or mysql, and the tests look at it to know
  // which columns a reseller's row leaves empty.
  std::string group, column, member;
  // Used for table cells only, where it picks the tolerance and the unit the cell must end with.
  // CSV and TSV cells are compared exactly and ignore it.
  Shown shown;

  bool peak() const { return group.empty(); }
};

std::vector<ValueColumn> value_columns(bool mysql) {
  std::vector<ValueColumn> columns;
  for (const auto& [name, shown] : std::vector<std::pair<std::string, Shown>>{
           {"cpu", Shown::Percent}, {"pmem", Shown::Bytes}, {"io", Shown::Count}}) {
    std::string heading = name;
    for (char& c : heading) c = static_cast<char>(std::toupper(c));
    columns.push_back({name, heading, "usage", name, "kap", shown});
    columns.push_back({name + "_peak", heading + "-PEAK", "", name, "", shown});
    columns.push_back({name + "_limit", heading + "-LIM", "limits", name, "kap", shown});
    columns.push_back({name + "_faults", heading + "-FLT", "faults", name, "kap", Shown::Count});
  }
  if (mysql) {
    columns.push_back({"mysql_cpu", "MYSQL-CPU", "usage", "cpu", "mysql", Shown::Count});
    columns.push_back({"mysql_cpu_limit", "MYSQL-CPU-LIM", "limits", "cpu", "mysql", Shown::Count});
    columns.push_back({"mysql_io", "MYSQL-IO", "usage", "io", "mysql", Shown::Bytes});
    columns.push_back({"mysql_io_limit", "MYSQL-IO-LIM", "limits", "io", "mysql", Shown::Bytes});
  }
  return columns;
}

// A key the record lacks makes at() throw, and a null makes get<double>() throw, so either ends
// the test as a failure instead of passing for 0. Callers must therefore skip columns the record
// does not carry, such as the mysql ones of a reseller. Integers are converted to double.
double json_value(const json& record, const ValueColumn& column) {
  return record.at(column.group).at(column.column).at(column.member).get<double>();
}

// Tells 3 from 3.0: the JSON parser keeps a number without point or exponent as an integer, and
// "100.0" as a float even though its value is whole.
bool json_is_integer(const json& record, const ValueColumn& column) {
  return record.at(column.group).at(column.column).at(column.member).is_number_integer();
}

// A CSV or TSV cell must read back as the very number of the document, integers as integers; a
// peak, which the document does not have, is never below the average beside it.
void expect_same_number(const json& record, const ValueColumn& column, const std::string& cell) {
  SCOPED_TRACE(column.name + " = " + cell);
  char* end = nullptr;
  const double read = std::strtod(cell.c_str(), &end);
  ASSERT_EQ('\0', *end);
  if (column.peak()) {
    EXPECT_GE(read, record.at("usage").at(column.column).at("kap").get<double>());
    EXPECT_NE(std::string::npos, cell.find('.'));  // a double, as the averages
    return;
  }
  EXPECT_EQ(json_value(record, column), read);
  EXPECT_EQ(json_is_integer(record, column), cell.find_first_of(".e") == std::string::npos);
}

// A table cell must show the document's number to the precision of its unit.
void expect_shown_number(const json& record, const ValueColumn& column, const std::string& cell) {
  SCOPED_TRACE(column.heading + " = " + cell);
  const std::optional<double> read = table_number(cell);
  ASSERT_TRUE(read);
  const double expected = column.peak()
                              ? record.at("usage").at(column.column).at("kap").get<double>()
                              : json_value(record, column);
  double tolerance = 0.005 + 1e-9;
  if (column.shown == Shown::Percent) tolerance = 0.05 + 1e-9;
  if (column.shown == Shown::Bytes) tolerance = std::max(0.005 * std::fabs(expected), 0.5);
  if (column.peak()) {
    EXPECT_GE(*read + tolerance, expected);  // never below the average beside it
  } else {
    EXPECT_NEAR(expected, *read, tolerance);
  }
  if (column.shown == Shown::Percent) {
    EXPECT_EQ('%', cell.back());
  } else if (column.shown == Shown::Bytes) {
    EXPECT_TRUE(cell.ends_with("B")) << cell;
  }
}

// The lines of the table under the title line `title_start`, up to a blank line.
std::vector<std::string> table_block(const std::vector<std::string>& lines,
                                     const std::string& title_start) {
  // The order of the three tests in the loop matters. The blank line is checked before a line is
  // kept, so it is not part of the block, and the title is checked last, so the block starts with
  // the line after it. A title that is not found gives an empty block; a table at the end of the
  // output needs no blank line after it.
  std::vector<std::string> block;
  bool inside = false;
  for (const std::string& line : lines) {
    if (inside && line.empty()) break;
    if (inside) block.push_back(line);
    if (line.starts_with(title_start)) inside = true;
  }
  return block;
}

// The separator goes in front of a cell only once there is text, so {"a", "b"} with "," gives
// "a,b". Empty cells at the start leave no separator behind: {"", "b"} gives "b".
std::string joined(const std::vector<std::string>& cells, const char* separator) {
  std::string text;
  for (const std::string& cell : cells) text += (text.empty() ? "" : separator) + cell;
  return text;
}

class FormatsEndToEnd : public FixtureEndToEnd {
 protected:
  FormatsEndToEnd() : FixtureEndToEnd({{{"alice", BUSY_UID}, {"bob", UNLIMITED_UID}}, true}) {}

  void SetUp() override {
    FixtureEndToEnd::SetUp();
    if (IsSkipped() || HasFailure()) return;
    sandbox().place_script(RGD_HELPER, R"(echo '{"bob":{"cpu":150,"io":2}}')"
                                       "\n");
    // A domain that CSV must quote.
    sandbox().place_script(
        PANELINK_HELPER,
        panel_helper_body(sandbox().scratch() + "/calls", "[]", "[]",
                          R"({"users":[{"uid":71001,"username":"alice","email":"a@x",)"
                          R"("domain":"a,\"b\".example","locale":"en","reseller":"res1",)"
                          R"("display_name":"Alice"}],"unresolved":[]})"));
  }

  // Standard output of a run with `args` in `zone`, which must succeed quietly.
  std::string output(const std::vector<std::string>& args, const std::string& zone = "UTC") {
    // TZ is set for each run, so expected local times do not depend on the zone of the machine
    // that runs the tests.
    const ProcessOutput run = sandbox().run(args, Caller::Root, 0, {"TZ=" + zone});
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a string does not allow. A failed run therefore still returns its text, and the caller may
    // report a second failure on it.
    EXPECT_EQ(0, run.exit_status) << run.err;
    // A warning on standard error fails the test even when the status is 0, so a run that is meant
    // to warn cannot go through here.
    EXPECT_EQ("", run.err);
    return run.out;
  }

  // Writes `text` to a file of the scratch folder and returns its path.
  std::string scratch_file(const std::string& name, const std::string& text) {
    const std::string path = sandbox().scratch() + "/" + name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to another program. Binary mode writes the bytes as they are.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
};

// The search goes on one character after each match, so overlapping matches count: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The options shared by the JSON run and the format runs of a summary test. Both runs select the
// same window, columns and order, so record i of the document can be compared with row i of the
// format.
const std::vector<std::string> SUMMARY =
    THREE_HOURS + std::vector<std::string>{"--show", "cpu,pmem,io,mysql", "--order-by", "cpu"};

// The document of SUMMARY with the MySQL values a summary for people shows: the window's own,
// the mean of each account's reguard samples and the limits of the latest of them (the document
// has each account's one row of the reguard history). Computed by hand from the fixture.
json with_window_reguard(json document) {
  struct Window {
    std::int64_t id;
    double cpu;
    std::int64_t io, cpu_limit, io_limit;
  };
  const Window windows[] = {
      // (3 + 12.34) / 2; (0 + 1.75 MiB) / 2; the limits of the sample at 12:03.
      {71001, 7.7, 917504, 150, 5242880},
      // One sample: as the document has it.
      {71003, 12.4, 1048576, 200, 2097152},
      // (0.05 + 9) / 2 = 4.525; (1 + 18 MiB) / 2; the limits of the sample at 12:01:30.
      {71005, 4.5, 9961472, 9, 18874368},
  };
  for (json& user : document.at("users")) {
    for (const Window& w : windows) {
      if (user.at("id") != w.id) continue;
      user["usage"]["cpu"]["mysql"] = w.cpu;
      user["usage"]["io"]["mysql"] = w.io;
      user["limits"]["cpu"]["mysql"] = w.cpu_limit;
      user["limits"]["io"]["mysql"] = w.io_limit;
    }
  }
  return document;
}

TEST_F(FormatsEndToEnd, SummaryCsvAndTsvCarryTheJsonValues) {
  const json document = with_window_reguard(json::parse(output(Args{"-j"} + SUMMARY)));
  const json& users = document.at("users");
  const json& resellers = document.at("resellers");
  ASSERT_GE(users.size(), 3u);
  ASSERT_GE(resellers.size(), 1u);
  const std::vector<ValueColumn> columns = value_columns(true);
  // The window reads hourly rows between raw samples: its figures, and so its peaks, are mixed.
  std::vector<std::string> header = {"record", "id", "name", "domain", "reseller", "source"};
  for (const ValueColumn& column : columns) header.push_back(column.name);
  header.push_back("period_start");
  header.push_back("period_value");

  for (const char* format : {"csv", "tsv"}) {
    SCOPED_TRACE(format);
    const std::string text = output(Args{"--format", format} + SUMMARY);

    const Rows all = std::string(format) == "csv" ? parse_csv(text) : parse_tsv(text);
    // Each record's three hours follow it; the records alone here.
    Rows rows;
    for (const std::vector<std::string>& row : all) {
      if (row[0] != "period") rows.push_back(row);
    }
    ASSERT_EQ(1 + users.size() + resellers.size(), rows.size()) << text;
    ASSERT_EQ(rows.size() + 3 * (rows.size() - 1), all.size()) << text;
    EXPECT_EQ(header, rows[0]);
    for (std::size_t i = 0; i < users.size(); ++i) {
      const std::vector<std::string>& row = rows[1 + i];
      ASSERT_EQ(header.size(), row.size());
      EXPECT_EQ(
          (std::vector<std::string>{"account", users[i].at("id").dump(), users[i].at("username"),
                                    users[i].at("domain"), users[i].at("reseller"), "mixed"}),
          std::vector<std::string>(row.begin(), row.begin() + 6));
      for (std::size_t c = 0; c < columns.size(); ++c) {
        expect_same_number(users[i], columns[c], row[6 + c]);
      }
    }
    for (std::size_t i = 0; i < resellers.size(); ++i) {
      const std::vector<std::string>& row = rows[1 + users.size() + i];
      ASSERT_EQ(header.size(), row.size());
      EXPECT_EQ((std::vector<std::string>{"reseller", resellers[i].at("id").dump(),
                                          resellers[i].at("name"), "", "", "mixed"}),
                std::vector<std::string>(row.begin(), row.begin() + 6));
      for (std::size_t c = 0; c < columns.size(); ++c) {
        if (columns[c].member == "mysql") {
          EXPECT_EQ("", row[6 + c]);  // resellers carry no reguard values
        } else {
          expect_same_number(resellers[i], columns[c], row[6 + c]);
        }
      }
    }
  }
  // Alice's peaks by hand: her raw samples of 12:00-12:04 (CPU 25.5, I/O 400) and the hourly row
  // of 13:00-14:00 (30.0 and 900, its hour's means), which the raw sample inside its hour gives
  // way to.
  const Rows csv = parse_csv(output(Args{"--format", "csv"} + SUMMARY));
  ASSERT_GE(csv.size(), 2u);
  std::map<std::string, std::string> alice;
  for (std::size_t c = 0; c < csv[0].size(); ++c) alice[csv[0][c]] = csv[1][c];
  EXPECT_EQ("71001", alice["id"]);
  EXPECT_EQ("30.0", alice["cpu_peak"]);
  EXPECT_EQ("900.0", alice["io_peak"]);
  // Her three hours, summed as her row is: 12:00 her minutes' 61% over the server's 4 samples;
  // 13:00 the hourly row's 30% (the minute inside its hour gives way); 14:00 no row, empty. By
  // their samples they add up to her row: (15.25 x 4 + 30 x 60) / 64 = 29.078.
  ASSERT_GE(csv.size(), 5u);
  const std::size_t start = csv[0].size() - 2;
  for (const auto& [line, hour, value] :
       std::vector<std::tuple<std::size_t, std::string, std::string>>{
           {2, "2024-05-01T12:00:00+00:00", "15.25"},
           {3, "2024-05-01T13:00:00+00:00", "30.0"},
           {4, "2024-05-01T14:00:00+00:00", ""}}) {
    EXPECT_EQ((std::vector<std::string>{"period", "71001", "alice"}),
              std::vector<std::string>(csv[line].begin(), csv[line].begin() + 3));
    EXPECT_EQ(hour, csv[line][start]);
    EXPECT_EQ(value, csv[line][start + 1]);
  }
  EXPECT_EQ("29.078", alice["cpu"]);
  // The quoted domain, as it travels in CSV.
  EXPECT_NE(std::string::npos, output(Args{"--format", "csv"} + SUMMARY)
                                   .find(R"(account,71001,alice,"a,""b"".example",res1,)"));
}

TEST_F(FormatsEndToEnd, LimitListsThatManyAccountsAndEveryReseller) {
  const json document = json::parse(output(Args{"-j"} + SUMMARY));
  const json& users = document.at("users");
  const json& resellers = document.at("resellers");
  ASSERT_GE(users.size(), 3u);
  ASSERT_GE(resellers.size(), 1u);
  const Rows rows = parse_csv(output(Args{"--format", "csv", "--limit", "2"} + SUMMARY));
  std::vector<std::string> expected = {"record"};
  for (std::size_t i = 0; i < 2; ++i) expected.push_back("account " + users[i].at("id").dump());
  for (const json& reseller : resellers) expected.push_back("reseller " + reseller.at("id").dump());
  std::vector<std::string> listed;
  for (const std::vector<std::string>& row : rows) {
    if (row[0] == "period") continue;  // a listed record's periods, after it
    listed.push_back(row.size() > 1 && row[0] != "record" ? row[0] + " " + row[1] : row[0]);
  }
  EXPECT_EQ(expected, listed);
}

TEST_F(FormatsEndToEnd, SummaryTableShowsTheJsonValuesInTheirUnits) {
  const json document = with_window_reguard(json::parse(output(Args{"-j"} + SUMMARY)));
  const std::vector<std::string> lines = lines_of(output(Args{"--format", "table"} + SUMMARY));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ("Accounts, 2024-05-01 12:00 +00:00 to 2024-05-01 15:00 +00:00, " +
                std::to_string(document.at("users").size()) +
                " accounts, hourly rows from 2024-05-01 13:00 +00:00 to 2024-05-01 14:00 +00:00, "
                "PEAK: the highest sample, or hourly mean in hourly rows",
            lines[0]);
  const std::vector<ValueColumn> columns = value_columns(true);
  const Rows users = parse_table(table_block(lines, "Accounts, "));
  ASSERT_EQ(1 + document.at("users").size(), users.size());
  std::vector<std::string> headings = {"ID", "USER", "DOMAIN", "RESELLER"};
  for (const ValueColumn& column : columns) headings.push_back(column.heading);
  headings.push_back("HOURS");  // each account's hours, as a sparkline
  EXPECT_EQ(joined(headings, " "), joined(users[0], " "));
  // Alice's hours: 12:00 her lowest (15.25%), 13:00 her highest (30%), 14:00 without a row; her
  // highest hour named after them.
  const auto alice = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("71001 ");
  });
  ASSERT_NE(lines.end(), alice);
  EXPECT_TRUE(alice->ends_with("\u2581\u2588  13:00")) << *alice;
  for (std::size_t i = 0; i < document.at("users").size(); ++i) {
    const json& record = document.at("users")[i];
    const std::vector<std::string>& row = users[1 + i];
    ASSERT_EQ(headings.size(), row.size());
    EXPECT_EQ(record.at("id").dump(), row[0]);
    EXPECT_EQ(record.at("username"), row[1]);
    EXPECT_EQ(record.at("domain"), row[2]);
    for (std::size_t c = 0; c < columns.size(); ++c) {
      expect_shown_number(record, columns[c], row[4 + c]);
    }
  }
  const Rows resellers = parse_table(table_block(lines, "Resellers, "));
  ASSERT_EQ(1 + document.at("resellers").size(), resellers.size());
  for (std::size_t i = 0; i < document.at("resellers").size(); ++i) {
    const json& record = document.at("resellers")[i];
    EXPECT_EQ(record.at("id").dump(), resellers[1 + i][0]);
    EXPECT_EQ(record.at("name"), resellers[1 + i][1]);
    for (std::size_t c = 0; c < 12; ++c) {  // the KAP columns' values: no reguard ones
      expect_shown_number(record, columns[c], resellers[1 + i][2 + c]);
    }
  }
}

// Kept apart from the window so that the local time test can give the same three hours in its own
// zone.
const std::vector<std::string> DETAIL_COLUMNS = {"--id", "71001",  "--time-unit",
                                                 "5m",   "--show", "cpu,pmem,io,mysql"};
const std::vector<std::string> DETAIL = THREE_HOURS + DETAIL_COLUMNS;

// The series of the fixture's account at 5 minutes, computed by hand: 12:00-12:05 holds its raw
// samples of 12:00, 12:01 and 12:04 over the 4 server samples (12:00 to 12:03) and its two reguard
// samples (12:00 and 12:03: their mean, the latest limits); 13:00-14:00 is its hourly row, one row
// over its hour. The peaks: of 12:00-12:05, its highest samples (CPU 25.5, I/O 400); of the hourly
// row, its hour's mean (30.0, 900). The document has three buckets: 12:00, the reguard sample of
// 12:03 as a bucket of its own, and the hourly row in the bucket of 14:00.
const std::vector<std::string> DETAIL_SERIES_HEADER = {
    "from",     "to",        "from_local", "to_local",        "span_from", "span_to",
    "samples",  "source",    "cpu",        "cpu_peak",        "cpu_limit", "cpu_faults",
    "pmem",     "pmem_peak", "pmem_limit", "pmem_faults",     "io",        "io_peak",
    "io_limit", "io_faults", "mysql_cpu",  "mysql_cpu_limit", "mysql_io",  "mysql_io_limit"};

TEST_F(FormatsEndToEnd, DetailFormatsCarryTheSeriesInLocalTime) {
  // Half-hour offsets show the local time is the zone's, not a rounding of UTC.
  const std::string zone = "Asia/Kolkata";
  // The fixture's three hours, 12:00 to 15:00 UTC, in that zone.
  const Args options =
      Args{"--from", "2024-05-01 17:30", "--to", "2024-05-01 20:30"} + DETAIL_COLUMNS;
  const Rows expected = {DETAIL_SERIES_HEADER,
                         {"1714564800",
                          "1714565100",
                          "2024-05-01T17:30:00+05:30",
                          "2024-05-01T17:35:00+05:30",
                          "1714564800",
                          "1714565100",
                          "4",
                          "raw",
                          "15.25",
                          "25.5",
                          "100.0",
                          "3",
                          "0.0",
                          "0.0",
                          "0.0",
                          "0",
                          "300.0",
                          "400.0",
                          "1000.0",
                          "0",
                          "7.7",
                          "150",
                          "917504",
                          "5242880"},
                         {"1714568400",
                          "1714572000",
                          "2024-05-01T18:30:00+05:30",
                          "2024-05-01T19:30:00+05:30",
                          "1714568400",
                          "1714572000",
                          "60",
                          "hourly",
                          "30.0",
                          "30.0",
                          "100.0",
                          "4",
                          "0.0",
                          "0.0",
                          "0.0",
                          "0",
                          "900.0",
                          "900.0",
                          "1000.0",
                          "0",
                          "",
                          "",
                          "",
                          ""}};
  EXPECT_EQ(expected, parse_csv(output(Args{"--format", "csv"} + options, zone)));
  EXPECT_EQ(expected, parse_tsv(output(Args{"--format", "tsv"} + options, zone)));

  const std::vector<std::string> lines =
      lines_of(output(Args{"--format", "table"} + options, zone));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(
      "KAP 71001 (alice), 2024-05-01 17:30 +05:30 to 2024-05-01 20:30 +05:30, 2 rows of "
      "5m, hourly rows from 2024-05-01 18:30 +05:30 to 2024-05-01 19:30 +05:30, PEAK: the highest "
      "sample, or hourly mean in hourly rows",
      lines[0]);
  ASSERT_EQ(4u, lines.size());
  // Words of the two rows: FROM and TO are the span; the hourly row has no reguard sample: "-".
  const auto words = [](const std::string& line) {
    std::istringstream text(line);
    return std::vector<std::string>{std::istream_iterator<std::string>(text),
                                    std::istream_iterator<std::string>()};
  };
  EXPECT_EQ((std::vector<std::string>{
                "2024-05-01", "17:30",  "+05:30", "2024-05-01", "17:35", "+05:30", "15.2%",
                "25.5%",      "100.0%", "3",      "0",          "B",     "0",      "B",
                "0",          "B",      "0",      "300",        "400",   "1000",   "0",
                "7.7%",       "150.0%", "896",    "KiB",        "5120",  "KiB"}),
            words(lines[2]));
  EXPECT_EQ((std::vector<std::string>{"2024-05-01", "18:30", "+05:30", "2024-05-01", "19:30",
                                      "+05:30",     "30.0%", "30.0%",  "100.0%",     "4",
                                      "0",          "B",     "0",      "B",          "0",
                                      "B",          "0",     "900",    "900",        "1000",
                                      "0",          "-",     "-",      "-",          "-"}),
            words(lines[3]));
}

// The samples of an OpenMetrics text by family and labels, each to be held against the document
// once; `unclaimed` ends empty when the text has no sample the document lacks.
class SampleIndex {
 public:
  // Two samples with the same name, labels and timestamp are a failure, and the first one's value
  // stays in the index.
  explicit SampleIndex(const std::vector<MetricSample>& samples) {
    for (const MetricSample& sample : samples) {
      const std::string key = key_of(sample.name, sample.labels, sample.timestamp);
      EXPECT_TRUE(unclaimed_.emplace(key, sample.value).second) << "twice: " << key;
    }
  }

  // Takes the sample out of the index when it is found, so asking for the same one twice fails,
  // and what is left at the end is what no check asked for. A sample with a wrong value is taken
  // out too and so is reported once, not again as unclaimed. Values are compared exactly.
  void expect(const std::string& name, const std::map<std::string, std::string>& labels,
              double value, std::optional<std::int64_t> timestamp = std::nullopt) {
    const std::string key = key_of(name, labels, timestamp);
    const auto found = unclaimed_.find(key);
    if (found == unclaimed_.end()) {
      ADD_FAILURE() << "no sample " << key;
      return;
    }
    EXPECT_EQ(value, found->second) << key;
    unclaimed_.erase(found);
  }

  // The cpu, pmem and io columns' usage, limit and faults as the document has them in `record`,
  // CPU as a ratio of one core (the document's decimal point moved), the others in the
  // document's own units; the faults in the family `faults` by resource.
  void expect_columns(const json& record, const std::map<std::string, std::string>& labels,
                      const std::string& faults,
                      std::optional<std::int64_t> timestamp = std::nullopt) {
    for (const auto& [resource, family, ratio] :
         std::vector<std::tuple<std::string, std::string, bool>>{
             {"cpu", "cpu", true}, {"pmem", "physical_memory", false}, {"io", "io", false}}) {
      for (const auto& [measure, group] :
           std::vector<std::pair<std::string, std::string>>{{"", "usage"}, {"_limit", "limits"}}) {
        const double value = record.at(group).at(resource).at("kap").get<double>();
        const std::string unit = ratio ? "_ratio" : resource == "pmem" ? "_bytes" : "";
        expect("orvane_statistics_" + family + measure + unit, labels,
               ratio ? shifted(value) : value, timestamp);
      }
      // The peaks, which the document does not have: as the CSV of the same report gives them.
      if (record.contains("peaks")) {
        const double peak = record.at("peaks").at(resource).get<double>();
        const std::string unit = ratio ? "_ratio" : resource == "pmem" ? "_bytes" : "";
        expect("orvane_statistics_" + family + "_peak" + unit, labels, ratio ? shifted(peak) : peak,
               timestamp);
      }
      std::map<std::string, std::string> by_resource = labels;
      by_resource["resource"] = resource;
      expect("orvane_statistics_" + faults, by_resource,
             record.at("faults").at(resource).at("kap").get<double>(), timestamp);
    }
  }

  // A percentage as the ratio its text in the document says: the decimal point moved, read as
  // one number.
  static double shifted(double percent) {
    // 30.0 becomes "30.0e-2" and reads as 0.3. Dividing by 100 rounds a second time and can end
    // one bit away from the number nearest to the decimal text, which the exact comparison in
    // expect() would report.
    return std::strtod((json(percent).dump() + "e-2").c_str(), nullptr);
  }

  // Call this only for a record that has reguard values, as a missing key throws. CPU is turned
  // into a ratio as in expect_columns; the IO values are compared in bytes as they are.
  void expect_mysql(const json& record, const std::map<std::string, std::string>& labels,
                    std::optional<std::int64_t> timestamp = std::nullopt) {
    expect("orvane_statistics_mysql_cpu_ratio", labels,
           shifted(record.at("usage").at("cpu").at("mysql").get<double>()), timestamp);
    expect("orvane_statistics_mysql_cpu_limit_ratio", labels,
           shifted(record.at("limits").at("cpu").at("mysql").get<double>()), timestamp);
    expect("orvane_statistics_mysql_io_bytes", labels, record.at("usage").at("io").at("mysql"),
           timestamp);
    expect("orvane_statistics_mysql_io_limit_bytes", labels,
           record.at("limits").at("io").at("mysql"), timestamp);
  }

  // To be looked at after the last expect(): a sample still here is one the document gives no
  // reason for.
  const std::map<std::string, double>& unclaimed() const { return unclaimed_; }

 private:
  // One text per sample, such as "orvane_statistics_cpu_ratio id=71001 @1714565100". The map gives
  // the labels in sorted order, so their order in the metrics text makes no difference. A sample
  // without a timestamp has no "@" part and never matches an expectation that has one.
  static std::string key_of(const std::string& name,
                            const std::map<std::string, std::string>& labels,
                            std::optional<std::int64_t> timestamp) {
    std::string key = name;
    for (const auto& [label, value] : labels) key += " " + label + "=" + value;
    if (timestamp) key += " @" + std::to_string(*timestamp);
    return key;
  }

  // Key to value of the samples not yet asked for; expect() removes from it.
  std::map<std::string, double> unclaimed_;
};

// The fixture's 13:00 to 14:00 is read from its hourly row: without --time-unit the series has
// rows of an hour, the hourly row in the bucket of its own hour; with a finer unit that row is one
// row, its hour.
TEST_F(FormatsEndToEnd, ASeriesNeverClaimsAResolutionTheDataLacks) {
  const Args series = THREE_HOURS + Args{"--id", "71001", "--show", "cpu"};
  const Rows hours = parse_csv(output(Args{"--format", "csv"} + series));
  ASSERT_EQ(3u, hours.size());  // 12:00, and 13:00 the hourly row's hour
  EXPECT_EQ((std::vector<std::string>{"1714564800", "1714568400", "1714564800", "1714568400", "4",
                                      "raw", "15.25"}),
            std::vector<std::string>(hours[1].begin() + 0, hours[1].begin() + 2) +
                std::vector<std::string>(hours[1].begin() + 4, hours[1].begin() + 9));
  EXPECT_EQ((std::vector<std::string>{"1714568400", "1714572000", "1714568400", "1714572000", "60",
                                      "hourly", "30.0"}),
            std::vector<std::string>(hours[2].begin() + 0, hours[2].begin() + 2) +
                std::vector<std::string>(hours[2].begin() + 4, hours[2].begin() + 9));
  const Rows minutes = parse_csv(output(Args{"--format", "csv", "--time-unit", "5m"} + series));
  ASSERT_EQ(3u, minutes.size());
  EXPECT_EQ("1714568400", minutes.back()[0]);  // the hour, 13:00
  EXPECT_EQ("1714572000", minutes.back()[1]);  // to 14:00
  const std::vector<std::string> table =
      lines_of(output(Args{"--format", "table", "--time-unit", "5m"} + series));
  ASSERT_FALSE(table.empty());
  EXPECT_EQ(
      "KAP 71001 (alice), 2024-05-01 12:00 +00:00 to 2024-05-01 15:00 +00:00, 2 rows of 5m, "
      "hourly rows from 2024-05-01 13:00 +00:00 to 2024-05-01 14:00 +00:00, PEAK: the highest "
      "sample, "
      "or hourly mean in hourly rows",
      table[0]);
  EXPECT_EQ(0u, table.back().find("2024-05-01 13:00 +00:00 2024-05-01 14:00 +00:00"))
      << table.back();
}

// On a terminal (script's pseudo-terminal) the default summary and detail tables fit COLUMNS,
// titles included, as ls and the util-linux tools read it; user names stay whole; a summary's
// accounts and resellers take one layout, full or compact.
TEST_F(FormatsEndToEnd, ATableOnATerminalFitsColumns) {
  // Quoted for a shell, since script takes the command as one string and the times hold blanks.
  const std::string window = " --from '2024-05-01 12:00' --to '2024-05-01 15:00'";
  for (const char* columns : {"80", "100", "120", "200"}) {
    for (const std::string& command : {"orvane-statistics --format table" + window,
                                       "orvane-statistics --format table --id 71001" + window}) {
      SCOPED_TRACE(std::string(columns) + ": " + command);
      // With -q script adds no lines of its own, with -e it returns the status of the command, and
      // -c gives the command; its record of the session goes to /dev/null.
      const ProcessOutput run =
          sandbox().run_command({"/usr/bin/script", "-qec", command, "/dev/null"},
                                {"TZ=UTC", std::string("COLUMNS=") + columns});
      EXPECT_EQ(0, run.exit_status) << run.err;
      std::vector<std::string> lines = lines_of(run.out);
      ASSERT_GE(lines.size(), 3u) << run.out;
      bool alice = false;
      std::vector<bool> full_headings;  // per list: whether its heading line is the full layout's
      for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string& line = lines[i];
        // A terminal turns LF into CR LF, and the CR would count as one more character of width.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t width = 0;  // characters, not bytes
        // The bytes of a UTF-8 character after its first have the form 10xxxxxx and are not
        // counted: the two bytes of an e with an acute accent add 1.
        for (unsigned char c : line) width += (c & 0xc0) != 0x80;
        EXPECT_LE(width, std::stoul(columns)) << line;
        // With a blank on each side the name is a whole cell; a shortened one would not match. The
        // detail's title has it in parentheses, so this is expected of the summary alone.
        alice = alice || line.find(" alice ") != std::string::npos;
        // The heading line is known by its CPU column. Only the full layout has CPU-LIM beside it,
        // which tells the two layouts apart.
        if (line.find(" CPU ") != std::string::npos) {
          full_headings.push_back(line.find(" CPU-LIM ") != std::string::npos);
        }
      }
      if (command.find("--id") == std::string::npos) {
        EXPECT_TRUE(alice) << run.out;
        // One heading line for the accounts and one for the resellers; the next check holds them
        // to the same layout, as one table full and the other compact would not line up.
        ASSERT_EQ(2u, full_headings.size()) << run.out;
        EXPECT_EQ(full_headings[0], full_headings[1]) << run.out;
      } else {
        EXPECT_EQ(1u, full_headings.size()) << run.out;
      }
      // A wide terminal takes the full layout, 80 columns the compact one.
      if (std::string(columns) == "200") {
        EXPECT_TRUE(full_headings.at(0)) << run.out;
      }
      if (std::string(columns) == "80") {
        EXPECT_FALSE(full_headings.at(0)) << run.out;
      }
    }
  }
}

// At 80 columns on a terminal, a summary whose user names are 16 characters (the longest the
// system allows) still fits, with --by-fault any too (its ANY-FLT column): the domain gives way
// first, and the names stay whole.
TEST_F(FormatsEndToEnd, ASummaryWithTheLongestNamesFitsEightyColumns) {
  sandbox().place_script(
      PANELINK_HELPER,
      panel_helper_body(sandbox().scratch() + "/calls", "[]", "[]",
                        "{\"users\":[{\"uid\":71001,\"username\":\"sixteen-chars-ab\","
                        "\"email\":\"a@x\",\"domain\":\"a-long-domain-name.example\","
                        "\"locale\":\"en\",\"reseller\":\"reseller-of-many\","
                        "\"display_name\":\"A\"}],\"unresolved\":[]}"));
  const std::string window = " --from '2024-05-01 12:00' --to '2024-05-01 15:00'";
  for (const std::string& extra : {std::string(), std::string(" --by-fault any --threshold 0")}) {
    const std::string command = "orvane-statistics --format table" + window + extra;
    SCOPED_TRACE(command);
    const ProcessOutput run = sandbox().run_command(
        {"/usr/bin/script", "-qec", command, "/dev/null"}, {"TZ=UTC", "COLUMNS=80"});
    EXPECT_EQ(0, run.exit_status) << run.err;
    bool named = false;
    for (std::string line : lines_of(run.out)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::size_t width = 0;
      for (unsigned char c : line) width += (c & 0xc0) != 0x80;
      EXPECT_LE(width, 80u) << line;
      named = named || line.find("71001 sixteen-chars-ab ") != std::string::npos;
    }
    EXPECT_TRUE(named) << run.out;
    // The domain gives way first: cut here, or left out.
    EXPECT_EQ(std::string::npos, run.out.find("a-long-domain-name.example")) << run.out;
  }
}

// Names in UTF-8 print as themselves whatever the caller's locale; a bidi override is still
// escaped.
TEST_F(FormatsEndToEnd, ATableShowsNonAsciiNamesAsThemselves) {
  // Replaces the panel helper that SetUp placed, so account 71001 now has a name with an accented
  // letter and an emoji, and a domain holding U+202E, which reverses the direction of the text
  // after it.
  sandbox().place_script(
      PANELINK_HELPER,
      panel_helper_body(
          sandbox().scratch() + "/calls", "[]", "[]",
          "{\"users\":[{\"uid\":71001,\"username\":\"Jos\u00e9\U0001F600\",\"email\":\"a@x\","
          "\"domain\":\"evil\u202emoc.example\",\"locale\":\"en\",\"reseller\":\"res1\","
          "\"display_name\":\"J\"}],\"unresolved\":[]}"));
  // The plain C locale is the one to watch: a program that asks the locale what is printable would
  // escape or drop the name there.
  for (const char* locale : {"LANG=C", "LANG=C.UTF-8"}) {
    SCOPED_TRACE(locale);
    const ProcessOutput run =
        sandbox().run(Args{"--format", "table"} + THREE_HOURS, Caller::Root, 0, {"TZ=UTC", locale});
    EXPECT_EQ(0, run.exit_status) << run.err;
    // The blank after the name shows that it is complete in its cell.
    EXPECT_NE(std::string::npos, run.out.find("Jos\u00e9\U0001F600 ")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("\u202e")) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("evil\\u{202e}moc")) << run.out;
  }
}

// What rgdctl writes reaches the reguard warning on standard error, never a terminal's controls:
// CSI, an OSC 8 link, a C1 CSI and a bidi override all read as escapes.
TEST_F(FormatsEndToEnd, TheReguardWarningCannotActOnTheTerminal) {
  // The shell's printf turns the octal escapes into bytes: \033 is ESC, \302\233 is U+009B and
  // \342\200\256 is U+202E in UTF-8. The script then exits with 1, which makes the program warn
  // with this text.
  sandbox().place_script("/usr/sbin/rgdctl",
                         "printf 'bad \\033[31mred \\033]8;;http://x\\033\\\\link "
                         "\\302\\2332J \\342\\200\\256txt' >&2\nexit 1\n");
  // Run directly and not through output(), which would fail on the warning this test wants.
  const ProcessOutput run = sandbox().run(
      Args{"--format", "csv", "--show", "cpu,mysql"} + THREE_HOURS, Caller::Root, 0, {"TZ=UTC"});
  // The missing reguard data costs a warning and not the report, so the status stays 0.
  EXPECT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ(0u, run.err.find("orvane-statistics: warning: ")) << run.err;
  // The whole message has to stay on one line, whatever the helper wrote.
  EXPECT_EQ(1u, lines_of(run.err).size()) << run.err;
  // The three raw forms that must not get through: ESC, the C1 control U+009B and the override
  // U+202E, the last two as their UTF-8 bytes.
  for (const char* raw : {"\x1b", "\xc2\x9b", "\xe2\x80\xae"}) {
    EXPECT_EQ(std::string::npos, run.err.find(raw)) << run.err;
  }
  // The text around each control is still there, so the controls were escaped and the message was
  // not cut or dropped. The backslash that ends the link is an ordinary character and prints as
  // itself.
  for (const char* escaped :
       {"\\u{1b}[31mred", "\\u{1b}]8;;http://x\\u{1b}\\link", "\\u{9b}2J", "\\u{202e}txt"}) {
    EXPECT_NE(std::string::npos, run.err.find(escaped)) << escaped << " in " << run.err;
  }
}

TEST_F(FormatsEndToEnd, OpenMetricsSummaryCarriesTheJsonValuesInBaseUnits) {
  const json document = with_window_reguard(json::parse(output(Args{"-j"} + SUMMARY)));
  ASSERT_GE(document.at("users").size(), 3u);
  ASSERT_GE(document.at("resellers").size(), 1u);
  SampleIndex samples(
      parse_openmetrics(output(Args{"--format", "openmetrics"} + SUMMARY), sandbox().scratch()));
  // Each id's peaks, as CSV writes them.
  std::map<std::string, json> peaks;
  const Rows csv = parse_csv(output(Args{"--format", "csv"} + SUMMARY));
  for (std::size_t i = 1; i < csv.size(); ++i) {
    if (csv[i][0] == "period") continue;
    for (std::size_t c = 0; c < csv[0].size(); ++c) {
      if (csv[0][c].ends_with("_peak")) {
        peaks[csv[i][1]][csv[0][c].substr(0, csv[0][c].size() - 5)] = std::stod(csv[i][c]);
      }
    }
  }
  samples.expect("orvane_statistics_window_start_seconds", {}, 1714564800);
  samples.expect("orvane_statistics_window_end_seconds", {}, 1714575600);
  samples.expect("orvane_statistics_window_seconds", {}, 10800);
  samples.expect("orvane_statistics_hourly_rows_start_seconds", {}, 1714568400);
  samples.expect("orvane_statistics_hourly_rows_end_seconds", {}, 1714572000);
  // Names and owners once per account, a name the report does not know left out.
  const auto name_labels = [](const json& record, std::map<std::string, std::string> labels) {
    for (const auto& [label, key] : std::vector<std::pair<std::string, std::string>>{
             {"user", "username"}, {"domain", "domain"}, {"reseller", "reseller"}}) {
      if (record.contains(key) && record.at(key) != "N/A") labels[label] = record.at(key);
    }
    return labels;
  };
  for (json user : document.at("users")) {
    const std::map<std::string, std::string> id = {{"id", user.at("id").dump()}};
    samples.expect("orvane_statistics_account_info", name_labels(user, id), 1);
    user["peaks"] = peaks.at(user.at("id").dump());
    samples.expect_columns(user, id, "window_faults");
    samples.expect_mysql(user, id);
  }
  for (json reseller : document.at("resellers")) {
    const std::map<std::string, std::string> id = {{"id", reseller.at("id").dump()}};
    std::map<std::string, std::string> info = id;
    if (reseller.at("name") != "N/A") info["user"] = reseller.at("name");
    samples.expect("orvane_statistics_reseller_info", info, 1);
    reseller["peaks"] = peaks.at(reseller.at("id").dump());
    samples.expect_columns(reseller, id, "window_faults");
  }
  EXPECT_TRUE(samples.unclaimed().empty()) << samples.unclaimed().begin()->first;
}

// A reseller's own KAP with reguard rows is listed twice in the document: among the accounts (its
// reguard rows alone) and as a reseller (its usage). OpenMetrics has one series per id.
TEST(OpenMetricsEndToEnd, AResellerListedTwiceIsOneSeries) {
  if (std::optional<std::string> reason = Sandbox::unavailable_reason()) {
    // FAIL returns from the test, so in CI a machine that cannot run the sandbox is a failure, and
    // elsewhere a skip.
    if (std::getenv("CI") != nullptr) FAIL() << *reason;
    GTEST_SKIP() << *reason;
  }
  Sandbox sandbox;
  kapstats_sample_data::SampleData data = report_fixture();
  // A reguard sample 120 seconds into the window under the reseller's own id. It is what makes the
  // document list that id among the accounts as well.
  kapstats_sample_data::RgdRecord own;
  own.ts = FIXTURE_START + 120;
  own.uid = RESELLER_KAP_ID;
  own.sum_cpu = 4;
  data.rgd.push_back(own);
  StatisticsDatabase database(sandbox, kapstats_core::Dialect::Sqlite);
  // A true result means that loading failed. The data is loaded before install() and before the
  // first run of the program.
  ASSERT_FALSE(database.load(data));
  database.install();
  sandbox.place_file("/etc/container/mysql-reguard.xml", "<reguard/>\n");
  const Args options = Args{"--show", "cpu,mysql"} + FIRST_HOUR;
  const ProcessOutput document = sandbox.run(Args{"-j"} + options, Caller::Root, 0, {"TZ=UTC"});
  // The condition the test rests on: if the document listed the id once, one series in the metrics
  // would prove nothing. The text is searched as a whole since the two entries are in different
  // lists.
  ASSERT_EQ(2u, count_of(document.out, "\"id\":1000071001")) << "the fixture lists it twice";
  const ProcessOutput metrics =
      sandbox.run(Args{"--format", "openmetrics"} + options, Caller::Root, 0, {"TZ=UTC"});
  ASSERT_EQ(0, metrics.exit_status) << metrics.err;
  std::size_t reseller_cpu = 0;
  for (const MetricSample& sample : parse_openmetrics(metrics.out, sandbox.scratch())) {
    // The name is compared first, so labels.at("id") is asked only of samples that carry an id;
    // the window's samples have no labels, and at() would throw on them.
    if (sample.name == "orvane_statistics_cpu_ratio" &&
        sample.labels.at("id") == std::to_string(RESELLER_KAP_ID)) {
      ++reseller_cpu;
      // Tells which of the two entries was kept: the account entry has reguard rows alone and so a
      // cpu usage of 0.
      EXPECT_GT(sample.value, 0) << "the reseller's usage, not the reguard entry's zero";
    }
  }
  EXPECT_EQ(1u, reseller_cpu);
}

// A detail sample per row of the series, stamped at the end of its span, holding the CSV's value
// of the same run; the faults count up from the window's start.
TEST_F(FormatsEndToEnd, OpenMetricsDetailIsTheSeriesStampedAtTheEndOfEachRow) {
  const Rows csv = parse_csv(output(Args{"--format", "csv"} + DETAIL));
  ASSERT_EQ(3u, csv.size());
  SampleIndex samples(
      parse_openmetrics(output(Args{"--format", "openmetrics"} + DETAIL), sandbox().scratch()));
  std::map<std::string, double> faults;
  for (std::size_t i = 1; i < csv.size(); ++i) {
    std::map<std::string, std::string> row;
    for (std::size_t c = 0; c < csv[0].size(); ++c) row[csv[0][c]] = csv[i][c];
    const std::int64_t at = std::stoll(row.at("span_to"));
    const std::map<std::string, std::string> id = {{"id", "71001"}};
    samples.expect("orvane_statistics_account_info", {{"id", "71001"}, {"user", "alice"}}, 1, at);
    samples.expect("orvane_statistics_row_samples", id, std::stod(row.at("samples")), at);
    samples.expect("orvane_statistics_row_from_hourly_rows", id, row.at("source") == "raw" ? 0 : 1,
                   at);
    json values;
    for (const std::string resource : {"cpu", "pmem", "io"}) {
      values["usage"][resource]["kap"] = std::stod(row.at(resource));
      values["limits"][resource]["kap"] = std::stod(row.at(resource + "_limit"));
      values["peaks"][resource] = std::stod(row.at(resource + "_peak"));
      faults[resource] += std::stod(row.at(resource + "_faults"));
      values["faults"][resource]["kap"] = faults[resource];
    }
    samples.expect_columns(values, id, "faults_total", at);
    if (!row.at("mysql_cpu").empty()) {
      values["usage"]["cpu"]["mysql"] = std::stod(row.at("mysql_cpu"));
      values["limits"]["cpu"]["mysql"] = std::stod(row.at("mysql_cpu_limit"));
      values["usage"]["io"]["mysql"] = std::stod(row.at("mysql_io"));
      values["limits"]["io"]["mysql"] = std::stod(row.at("mysql_io_limit"));
      samples.expect_mysql(values, id, at);
    }
  }
  EXPECT_TRUE(samples.unclaimed().empty()) << samples.unclaimed().begin()->first;
}

// Without --show the metrics are not limited to the default columns of the tables: each of the
// seven resources must appear as a label, ep, vmem, nproc and iops included.
TEST_F(FormatsEndToEnd, OpenMetricsWithoutShowHasEveryColumn) {
  const std::string text = output(Args{"--format", "openmetrics"} + THREE_HOURS);
  for (const char* resource : {"cpu", "ep", "vmem", "pmem", "nproc", "io", "iops"}) {
    EXPECT_NE(std::string::npos, text.find("resource=\"" + std::string(resource) + "\""))
        << resource;
  }
  EXPECT_FALSE(parse_openmetrics(text, sandbox().scratch()).empty());
}

// y = base - scale * value for every point of a panel's line: one scale for all of them.
void expect_linear(const std::vector<double>& values, const std::vector<double>& ys) {
  ASSERT_EQ(values.size(), ys.size());
  std::size_t low = 0;
  std::size_t high = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] < values[low]) low = i;
    if (values[i] > values[high]) high = i;
  }
  // Equal values give no scale and would divide by zero; they only have to lie at one height.
  if (values[high] == values[low]) {
    for (double y : ys) EXPECT_NEAR(ys[low], y, 0.01);
    return;
  }
  const double scale = (ys[low] - ys[high]) / (values[high] - values[low]);
  // In SVG y grows downward, so a larger value must have the smaller y. A negative scale would be
  // a chart upside down.
  EXPECT_GT(scale, 0);
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_NEAR(ys[low] - scale * (values[i] - values[low]), ys[i], 0.02) << "point " << i;
  }
}

// The chart draws the series of the CSV of the same run: a point per row (a step over the hour
// for the hourly row), the limit as a step over each row's span, a panel's values on one scale,
// a line that never runs back in time, the MySQL panels through the rows that have reguard values.
TEST_F(FormatsEndToEnd, DetailChartHasAPanelPerColumnAndAPointPerRow) {
  const Rows csv = parse_csv(output(Args{"--format", "csv"} + DETAIL));
  ASSERT_EQ(3u, csv.size());
  const std::string path = scratch_file("detail.svg", output(Args{"--format", "svg"} + DETAIL));
  const std::optional<std::pair<int, int>> size = rendered_size(path);
  ASSERT_TRUE(size);
  // The size the root element declares must be the size the renderer produces, so nothing is
  // scaled when the chart is shown as it is.
  EXPECT_EQ(std::to_string(size->first), svg_query(path, "string(/*/@width)"));
  EXPECT_EQ(std::to_string(size->second), svg_query(path, "string(/*/@height)"));
  // The chart holds no scripts, images, links or style sheets, and with the next check no
  // references, so it draws the same wherever it is opened.
  EXPECT_EQ("0", svg_query(path,
                           "count(//*[local-name()='script' or local-name()='image' or "
                           "local-name()='a' or local-name()='style'])"));
  EXPECT_EQ("0", svg_query(path, "count(//@*[local-name()='href'])"));
  // The key must be in the header: for an unknown one this gives the number of columns, one past
  // the last cell of a row.
  const auto column_of = [&](const std::string& key) {
    return static_cast<std::size_t>(std::find(csv[0].begin(), csv[0].end(), key) - csv[0].begin());
  };
  struct Panel {
    // The panel's data-column attribute, with a hyphen where the CSV header has an underscore. The
    // other three members are CSV headers.
    std::string id;
    std::string usage;
    std::string limit;
    std::string faults;  // "" for none
  };
  const std::vector<Panel> panels = {{"cpu", "cpu", "cpu_limit", "cpu_faults"},
                                     {"pmem", "pmem", "pmem_limit", "pmem_faults"},
                                     {"io", "io", "io_limit", "io_faults"},
                                     {"mysql-cpu", "mysql_cpu", "mysql_cpu_limit", ""},
                                     {"mysql-io", "mysql_io", "mysql_io_limit", ""}};
  EXPECT_EQ(std::to_string(panels.size()),
            svg_query(path, "count(//*[local-name()='g'][@class='panel'])"));
  for (const Panel& panel : panels) {
    SCOPED_TRACE(panel.id);
    const std::string in_panel = "//*[local-name()='g'][@data-column='" + panel.id + "']";
    const auto points = [&](const std::string& line) {
      return svg_points(svg_query(
          path,
          "string(" + in_panel + "/*[local-name()='polyline'][@class='" + line + "']/@points)"));
    };
    const std::vector<std::pair<double, double>> usage = points("usage");
    const std::vector<std::pair<double, double>> limit = points("limit");
    std::vector<double> usage_values, usage_ys, limit_values, limit_ys;
    // `point` counts the usage points matched so far, and `rows` the rows that had a value. They
    // differ because an hourly row takes two usage points, while the limit takes two points for
    // each row.
    std::size_t point = 0;
    std::size_t rows = 0;
    std::size_t with_faults = 0;
    for (std::size_t i = 1; i < csv.size(); ++i) {
      const std::string& value = csv[i][column_of(panel.usage)];
      // So the mysql panels have one raw row: 1 usage point and 2 limit points, against 3 and 4 in
      // the cpu panel, whose second row is hourly.
      if (value.empty()) continue;  // no value in this row: the line leaves it out
      ASSERT_LT(point, usage.size());
      usage_values.push_back(std::stod(value));
      usage_ys.push_back(usage[point].second);
      if (csv[i][column_of("source")] == "hourly") {  // one value over its hour
        ASSERT_LT(point + 1, usage.size());
        // The start and the end of the hour at one height, as the hourly row has one value for its
        // whole span. The first increment skips the second of the two points.
        EXPECT_EQ(usage[point].second, usage[point + 1].second);
        ++point;
      }
      ++point;
      limit_values.push_back(std::stod(csv[i][column_of(panel.limit)]));
      limit_ys.push_back(limit[2 * rows].second);
      EXPECT_EQ(limit[2 * rows].second, limit[2 * rows + 1].second);  // a step
      if (!panel.faults.empty() && std::stod(csv[i][column_of(panel.faults)]) > 0) ++with_faults;
      ++rows;
    }
    // With the bounds checked in the loop this means no point is missing and none is left over,
    // such as one drawn for a row without a value.
    EXPECT_EQ(point, usage.size());
    EXPECT_EQ(2 * rows, limit.size());
    for (std::size_t i = 1; i < usage.size(); ++i) {
      EXPECT_LE(usage[i - 1].first, usage[i].first) << "the line runs back in time at " << i;
    }
    // Usage and limit share the panel's scale.
    usage_values.insert(usage_values.end(), limit_values.begin(), limit_values.end());
    usage_ys.insert(usage_ys.end(), limit_ys.begin(), limit_ys.end());
    // Checked on both lines together: each could be linear by itself on a scale of its own, and
    // the usage would then not show how near it is to the limit.
    expect_linear(usage_values, usage_ys);
    // One circle for each row with faults, however many it had: cpu has 3 and 4 faults in its two
    // rows and so two circles, pmem has none.
    EXPECT_EQ(std::to_string(with_faults),
              svg_query(path, "count(" + in_panel + "/*[local-name()='circle'][@class='fault'])"));
  }
  EXPECT_EQ("Read from hourly rows from 2024-05-01 13:00 +00:00 to 2024-05-01 14:00 +00:00",
            svg_query(path, "string(//*[local-name()='text'][@class='hourly-note'])"));
}

TEST_F(FormatsEndToEnd, SummaryChartHasABarPerAccountAsLongAsItsValue) {
  const json users = json::parse(output(Args{"-j"} + SUMMARY)).at("users");
  const std::string path = scratch_file("summary.svg", output(Args{"--format", "svg"} + SUMMARY));
  ASSERT_TRUE(rendered_size(path));
  const std::string bars = "//*[local-name()='rect'][@class='bar']";
  // Fatal because the loop below converts each bar's width to a number, and a bar that is not
  // there gives an empty text.
  ASSERT_EQ(std::to_string(users.size()), svg_query(path, "count(" + bars + ")"));
  std::vector<double> widths;
  std::vector<double> values;
  for (std::size_t i = 0; i < users.size(); ++i) {
    // XPath counts from 1. The parentheses make the index apply to the bars of the whole drawing
    // in document order and not within each parent element.
    widths.push_back(
        std::stod(svg_query(path, "string((" + bars + ")[" + std::to_string(i + 1) + "]/@width)")));
    values.push_back(users[i].at("usage").at("cpu").at("kap").get<double>());
  }
  const double longest = *std::max_element(widths.begin(), widths.end());
  const double largest = *std::max_element(values.begin(), values.end());
  // The values are divided by the largest one below.
  ASSERT_GT(largest, 0);
  for (std::size_t i = 0; i < users.size(); ++i) {
    // The longest bar stands for the largest value and the others are in proportion: a quarter of
    // the largest value must be a quarter as long. Bars are matched to accounts by position, so
    // their order is checked as well.
    EXPECT_NEAR(values[i] / largest * longest, widths[i], 0.01) << "bar " << i;
  }
  EXPECT_EQ(
      "alice (71001)",
      svg_query(path, "string((//*[local-name()='g'][@class='bars']/*[local-name()='text'])[1])"));
}

TEST_F(FormatsEndToEnd, WithoutShowTheColumnsAreCpuEpPmemIo) {
  const Rows rows = parse_csv(output(Args{"--format", "csv"} + THREE_HOURS));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(
      "record,id,name,domain,reseller,source,cpu,cpu_peak,cpu_limit,cpu_faults,ep,ep_peak,ep_limit,"
      "ep_faults,pmem,pmem_peak,pmem_limit,pmem_faults,io,io_peak,io_limit,io_faults,period_start,"
      "period_value",
      joined(rows[0], ","));
  EXPECT_GT(rows.size(), 1u);
}

// Typical mistakes, each with what the program says of it on standard error (and its status).
TEST_F(FormatsEndToEnd, MistakesSayWhatWentWrong) {
  struct Case {
    Args args;
    int status;
    std::string err;  // without the program's name
  };
  const Case cases[] = {
      {Args{"--format", "table", "--id", "99999"} + THREE_HOURS, 0,
       "No rows of KAP 99999 from 2024-05-01 12:00 +00:00 to 2024-05-01 15:00 +00:00: the window "
       "holds rows of 5 accounts"},
      {Args{"--format", "csv", "--from", "2023-01-01", "--to", "2023-01-02"}, 0,
       "No rows from 2023-01-01 00:00 +00:00 to 2023-01-02 00:00 +00:00: the database holds rows "
       "of server_id \"localhost\" from 2024-05-01 12:00 +00:00 to 2024-05-01 14:00 +00:00"},
      {Args{"--format", "table", "--for-reseller", "alicee"} + THREE_HOURS, 1,
       "No reseller \"alicee\": no account has that name, and the control panel lists no "
       "account of it; did you mean alice?"},
      // A name in the wrong letter case: the name meant, alone.
      {Args{"--format", "table", "--for-reseller", "Alice"} + THREE_HOURS, 1,
       "No reseller \"Alice\": no account has that name, and the control panel lists no "
       "account of it; did you mean alice?"},
      {Args{"--format", "table", "--period", "1 week"}, 1,
       "Unknown period unit ' ' in \"1 week\": a blank is not a unit (write each number and its "
       "unit together, 7d for a week); the units are d (days), h (hours), m (minutes) and s "
       "(seconds), as in 1h30m"},
      {Args{"--format", "tabel"}, 2,
       "--format: tabel not in {table,csv,tsv,svg,openmetrics}; did you mean table?\nRun "
       "'orvane-statistics --help' for the options and their values."},
      {Args{"--format", "table", "--show", "cpu,mem"} + THREE_HOURS, 1,
       "\"mem\" is not a column of --show: did you mean vmem or pmem?"},
      {Args{"--format", "table", "--period", "5x"}, 1,
       "Unknown period unit 'x' in \"5x\": the units are d (days), h (hours), m (minutes) and s "
       "(seconds), as in 1h30m"},
      {Args{"--format", "table", "--from", "2024-05-01T12:00"}, 1,
       "Cannot parse datetime: \"2024-05-01T12:00\". Expected YYYY-MM-DD [HH:MM]: write a blank "
       "between the date and the time, as in \"2024-05-01 12:00\""},
      {Args{"--format", "table", "--from", "2024-05-01 15:00", "--to", "2024-05-01 12:00"}, 1,
       "--from (2024-05-01 15:00 +00:00) must be before --to (2024-05-01 12:00 +00:00)"},
      {Args{"--format", "table", "--shw", "cpu"}, 2,
       "The following arguments were not expected: --shw cpu; did you mean --show?\nRun "
       "'orvane-statistics --help' for the options and their values."},
      {Args{"--format", "table", "--id", "alice"}, 2,
       "--id: \"alice\" is not a number: --id takes the account's numeric user id (id -u alice "
       "prints it)\nRun 'orvane-statistics --help' for the options and their values."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ProcessOutput run = sandbox().run(c.args, Caller::Root, 0, {"TZ=UTC"});
    EXPECT_EQ(c.status, run.exit_status);
    EXPECT_EQ("orvane-statistics: " + c.err + "\n", run.err);
  }
}

TEST_F(FormatsEndToEnd, FailuresAndDenialsAreOneLineOnStandardErrorWithStatusOne) {
  // A root user inside a container is refused. This run comes first, while the configuration is
  // still intact, so the refusal has no other cause.
  const ProcessOutput denied =
      sandbox().run(Args{"--format", "table"} + FIRST_HOUR, Caller::ContainerRoot, 0, {"TZ=UTC"});
  EXPECT_EQ(1, denied.exit_status);
  EXPECT_EQ("", denied.out);
  EXPECT_EQ("orvane-statistics: Permission denied\n", denied.err);

  // Overwrites the configuration for the rest of the test with one the program cannot load, so the
  // two runs below fail for that reason.
  sandbox().place_file("/etc/sysconfig/kapstats2", "interval=5s\n");
  // Every format fails alike: the in-process test holds each; the installed binary one.
  const ProcessOutput failed = sandbox().run({"--format", "svg"});
  EXPECT_EQ(1, failed.exit_status);
  EXPECT_EQ("", failed.out);
  EXPECT_EQ("orvane-statistics: Failed to load config\n", failed.err);
  // The JSON mode keeps its rules: the error document, status 0.
  const ProcessOutput json_run = sandbox().run({"-j"});
  // A reader of the JSON mode has to look at "result", since the status is 0 even for an error.
  // Only the start is compared, as the timestamp changes with each run.
  EXPECT_EQ(0, json_run.exit_status);
  EXPECT_EQ(0u, json_run.out.find(R"({"result":"Failed to load config","timestamp":)"));
}

}  // namespace
}  // namespace kapstats_cli::testing_support
