// --compare in process: the real plan, gather and assemble steps against a small SQLite history
// of two hours whose changes are computed by hand: one account rising, one falling, one new, one
// gone, and a reseller's own KAP.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "in_process.h"
#include "kapstats_cli/driver.h"
#include "kapstats_cli/people.h"
#include "kapstats_core/config.h"
#include "kapstats_db/engine.h"
#include "report_fixture.h"
#include "report_schema.h"
#include "sample_data.h"

namespace kapstats_cli {
namespace comparison_test {
namespace {

constexpr std::int64_t HOUR_12 = 1714564800;      // 2024-05-01 12:00 UTC: the earlier window
constexpr std::int64_t HOUR_13 = HOUR_12 + 3600;  // the current window, to 14:00
constexpr std::int64_t NOW = HOUR_13 + 3600;
constexpr std::int64_t ROSE = 7101;
constexpr std::int64_t FELL = 7102;
constexpr std::int64_t NEWCOMER = 7103;
constexpr std::int64_t LEFT = 7104;
constexpr std::int64_t RESELLER_KAP = 1000000000 + ROSE;

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Every minute of both hours: the server's sample, and each account's CPU in stored units
// (hundredths of a percent of a core) in the hours it has rows.
kapstats_sample_data::SampleData two_hours() {
  kapstats_sample_data::SampleData data;
  const auto add = [&data](std::int64_t created, std::int64_t id, std::int64_t cpu) {
    kapstats_sample_data::HistoryRecord r;
    r.created = created;
    r.id = id;
    r.cpu = cpu;
    r.cpu_limit = 10000;
    r.cpu_fault = id == FELL && created >= HOUR_13 ? 1 : 0;
    data.raw.push_back(r);
  };
  for (std::int64_t minute = 0; minute < 60; ++minute) {
    const std::int64_t before = HOUR_12 + minute * 60;
    const std::int64_t now = HOUR_13 + minute * 60;
    add(before, 0, 0);
    add(now, 0, 0);
    add(before, ROSE, 1000);  // 10% -> 30%
    add(now, ROSE, 3000);
    add(before, FELL, 5000);  // 50% -> 20%
    add(now, FELL, 2000);
    add(now, NEWCOMER, 4000);         // new: 40%
    add(before, LEFT, 6000);          // gone: 60% before
    add(before, RESELLER_KAP, 2000);  // 20% -> 25%
    add(now, RESELLER_KAP, 2500);
  }
  return data;
}

// A CSV line's fields (the fixture's texts hold no comma or quote).
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) out.push_back(field);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

// The lines of a CSV text as maps from its header's keys to the fields.
std::vector<std::map<std::string, std::string>> csv_rows(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  std::vector<std::map<std::string, std::string>> rows;
  if (lines.empty()) return rows;
  const std::vector<std::string> keys = fields(lines.front());
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> values = fields(lines[i]);
    std::map<std::string, std::string> row;
    for (std::size_t k = 0; k < keys.size(); ++k) {
      row[keys[k]] = k < values.size() ? values[k] : "";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

class CompareInProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("kapstats-compare-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    config_.sqlite_db_path = (folder_ / "kapstats2.db").string();
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config_);
    ASSERT_TRUE(engine) << engine.error().message();
    ASSERT_TRUE(kapstats_sample_data::load_sample_data(*engine, two_hours()));
    write("kapstats2", "db_type = sqlite\ndb_path = " + config_.sqlite_db_path + "\n");
    write("panelink", "#!/bin/sh\n" + testing_support::panel_helper_body(
                                          (folder_ / "calls").string(), "[]", "[]",
                                          R"({"users":[],"unresolved":[]})"));
    ::chmod((folder_ / "panelink").c_str(), 0755);
    auto accounts = std::make_shared<kapstats_core::InMemoryAccounts>();
    accounts->add("rose", ROSE);
    accounts->add("fell", FELL);
    accounts->add("newcomer", NEWCOMER);
    accounts->add("left", LEFT);
    host_.clock = [] { return NOW; };
    host_.real_uid = 0;
    host_.uid_map = "0 0 4294967295\n";
    host_.config_path = (folder_ / "kapstats2").string();
    host_.panelink = {(folder_ / "panelink").string(), 5};
    host_.rgd = {(folder_ / "no-rgd").string(), 5};
    host_.reguard.rgdctl = (folder_ / "no-rgdctl").string();
    host_.reguard.config = (folder_ / "no-reguard.xml").string();
    host_.reguard.runtime_config = (folder_ / "no-reguard-runtime.xml").string();
    host_.accounts = accounts;
  }

  void TearDown() override { std::filesystem::remove_all(folder_); }

  void write(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name) << text;
  }

  static Cli cli_of(const std::vector<std::string>& args) {
    std::variant<Cli, CliExit> cli =
        parse_cli_args(std::vector<std::string>{"orvane-statistics"} + args);
    if (const CliExit* exit = std::get_if<CliExit>(&cli)) {
      ADD_FAILURE() << "parse error: " << exit->err;
      return Cli{};
    }
    return std::get<Cli>(cli);
  }

  PeopleOutput people(const std::vector<std::string>& args) {
    return run_for_people(cli_of(args), host_, std::nullopt);
  }

  // The document's line, checked against docs/report.schema.json.
  std::string document(const std::vector<std::string>& args) {
    const std::string line =
        outcome_line(run(cli_of(std::vector<std::string>{"-j"} + args), host_), host_);
    for (const std::string& error : testing_support::report_schema_errors(line)) {
      ADD_FAILURE() << "not a report by docs/report.schema.json: " << error << "\n" << line;
    }
    return line;
  }

  std::string calls() const {
    std::ifstream file(folder_ / "calls");
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  const std::vector<std::string> HOUR = {"--period", "1h", "--compare", "--show", "cpu"};
  std::filesystem::path folder_;
  kapstats_core::StatsConfig config_;
  Host host_;
};

// 13:00-14:00 against 12:00-13:00: the rise (+20 points, +200%), the fall (-30, -60%), then the
// new account and the gone one, never a change from or to 0; the reseller's own KAP (+5, +25%).
TEST_F(CompareInProcess, ChangesComputedByHand) {
  const PeopleOutput out = people(std::vector<std::string>{"--format", "csv"} + HOUR);
  ASSERT_EQ(0, out.status) << out.err;
  const auto rows = csv_rows(out.out);
  ASSERT_EQ(5u, rows.size()) << out.out;
  struct Expected {
    const char* record;
    const char* id;
    const char* presence;
    const char* cpu;
    const char* before;
    const char* change;
    const char* relative;
  };
  const Expected expected[] = {
      {"account", "7101", "both", "30.0", "10.0", "20.0", "2.0"},
      {"account", "7102", "both", "20.0", "50.0", "-30.0", "-0.6"},
      {"account", "7103", "new", "40.0", "", "", ""},
      {"account", "7104", "gone", "", "60.0", "", ""},
      {"reseller", "1000007101", "both", "25.0", "20.0", "5.0", "0.25"},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& row = rows[i];
    EXPECT_EQ(expected[i].record, row.at("record"));
    EXPECT_EQ(expected[i].id, row.at("id"));
    EXPECT_EQ(expected[i].presence, row.at("presence"));
    EXPECT_EQ(expected[i].cpu, row.at("cpu"));
    EXPECT_EQ(expected[i].before, row.at("cpu_before"));
    EXPECT_EQ(expected[i].change, row.at("cpu_change"));
    EXPECT_EQ(expected[i].relative, row.at("cpu_relative_change"));
  }
  // The fall's faults: 60 now, 0 before, a change of 60 with no relative one.
  EXPECT_EQ("60", rows[1].at("cpu_faults_change"));
  EXPECT_EQ("", rows[1].at("cpu_faults_relative_change"));
  // The control panel was asked once for both windows' accounts (the reseller's owner among
  // them), the current window's in its order first.
  EXPECT_EQ("admins\nuser-info-sys 7103 7101 7102 7104\n", calls());
}

// The document of a comparison, by its schema: the same order, the same changes, and each
// window's record in the document's own form; --limit cuts after the order of the changes; a
// filter selects by the current window (the gone account is not listed).
TEST_F(CompareInProcess, TheDocumentOrderAndCut) {
  const std::string line = document(HOUR);
  EXPECT_EQ(0u, line.find("{\"result\":\"success\",\"timestamp\":1714572000,\"compare\":{"
                          "\"before_from\":1714564800,\"before_to\":1714568400,\"from\":1714568400,"
                          "\"shift\":3600,\"to\":1714572000},\"users\":[{\"before\":"))
      << line;
  EXPECT_NE(std::string::npos,
            line.find("\"change\":{\"cpu\":{\"absolute\":20.0,\"relative\":2.0},"))
      << line;
  EXPECT_NE(std::string::npos, line.find("{\"before\":{\"domain\":\"N/A\",\"faults\":{\"cpu\":{"
                                         "\"kap\":0}},\"id\":7104,"))
      << line;
  EXPECT_NE(std::string::npos, line.find("\"presence\":\"gone\"}]")) << line;
  std::vector<std::string> ids;
  for (std::size_t at = line.find("\"presence\""); at != std::string::npos;
       at = line.find("\"presence\"", at + 1)) {
    ids.push_back(line.substr(at + 12, line.find('"', at + 12) - at - 12));
  }
  EXPECT_EQ((std::vector<std::string>{"both", "both", "new", "gone", "both"}), ids);

  const auto listed = [this](const std::vector<std::string>& args) {
    std::vector<std::string> ids;
    for (const auto& row : csv_rows(people(args).out)) {
      if (row.at("record") == "account") ids.push_back(row.at("id"));
    }
    return ids;
  };
  EXPECT_EQ((std::vector<std::string>{"7101"}),
            listed(std::vector<std::string>{"--format", "csv", "--limit", "1"} + HOUR));
  // At least 25% of the limit now: the rise and the new account, not the fall (50% before).
  EXPECT_EQ((std::vector<std::string>{"7101", "7103"}),
            listed(std::vector<std::string>{"--format", "csv", "--by-usage", "cpu", "--percentage",
                                            "25"} +
                   HOUR));
  // Ordered by the change of the faults: the fall's 60 first.
  EXPECT_EQ((std::vector<std::string>{"7102", "7101", "7103", "7104"}),
            listed(std::vector<std::string>{"--format", "csv", "--order-by", "cpu_faults"} + HOUR));
}

// A detail report pairs each row with the earlier window's row as far into it; an ordinary user
// compares only their own account, whatever --id says.
TEST_F(CompareInProcess, ADetailPairsRowsAndAUserSeesTheirOwn) {
  const std::vector<std::string> detail = {"--format", "csv", "--time-unit", "30m"};
  const auto rows = csv_rows(people(detail + HOUR + std::vector<std::string>{"--id", "7101"}).out);
  ASSERT_EQ(2u, rows.size());
  EXPECT_EQ("1714568400", rows[0].at("from"));
  EXPECT_EQ("1714564800", rows[0].at("before_from"));
  EXPECT_EQ("30.0", rows[0].at("cpu"));
  EXPECT_EQ("10.0", rows[0].at("cpu_before"));
  // The new account had no earlier rows: its earlier cells are empty, not 0.
  const auto added = csv_rows(people(detail + HOUR + std::vector<std::string>{"--id", "7103"}).out);
  ASSERT_EQ(2u, added.size());
  EXPECT_EQ("40.0", added[1].at("cpu"));
  EXPECT_EQ("", added[1].at("cpu_before"));
  EXPECT_EQ("", added[1].at("before_from"));

  host_.real_uid = FELL;
  const std::vector<std::string> hourly = {"--format", "csv", "--time-unit", "1h"};
  const PeopleOutput own = people(hourly + HOUR);
  ASSERT_EQ(0, own.status) << own.err;
  const auto mine = csv_rows(own.out);
  ASSERT_EQ(1u, mine.size()) << own.out;
  EXPECT_EQ("20.0", mine[0].at("cpu"));
  EXPECT_EQ("50.0", mine[0].at("cpu_before"));
  EXPECT_EQ(own.out, people(hourly + HOUR + std::vector<std::string>{"--id", "7101"}).out);
  EXPECT_EQ(std::string::npos,
            document(HOUR + std::vector<std::string>{"--id", "7101"}).find("\"kap\":30.0"));
}

// A shift that would overlap the window, one that is no period, an earlier window before the
// history, and OpenMetrics: a clear message and no report.
TEST_F(CompareInProcess, BadComparisonsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--period", "1h", "--compare", "30m"},
       "The --compare shift of 30m is shorter than the window (1h): the two windows would "
       "overlap; a shift of at least 1h sets them side by side"},
      {{"--period", "1h", "--compare", "5x"},
       "Invalid --compare value: \"5x\": a period as --period writes it (7d, 24h, 1h30m)"},
      {{"--period", "1h", "--compare", "0"},
       "Invalid --compare value: \"0\": a period as --period writes it (7d, 24h, 1h30m)"},
      {{"--period", "1h", "--compare", "1d"},
       "The earlier window (2024-04-30 13:00 +00:00 to 2024-04-30 14:00 +00:00) ends before the "
       "history's first row (2024-05-01 12:00 +00:00): nothing to compare it with; a shorter "
       "window or shift finds rows"},
      {{"--format", "openmetrics", "--period", "1h", "--compare"}, COMPARE_IN_OPENMETRICS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    if (args.front() != "--format") args = std::vector<std::string>{"--format", "csv"} + args;
    const PeopleOutput out = people(args);
    EXPECT_EQ(1, out.status);
    EXPECT_EQ("", out.out);
    EXPECT_EQ(std::string("orvane-statistics: ") + c.message + "\n", out.err);
  }
  // The document says the message without its hint.
  EXPECT_NE(std::string::npos, document({"--period", "1h", "--compare", "5x"})
                                   .find("{\"result\":\"Invalid --compare value: \\\"5x\\\"\""));
  // An earlier window that starts before the history's first row is compared as far as it goes,
  // and says where its rows start.
  const PeopleOutput partly = people({"--format", "table", "--from", "2024-05-01 13:30", "--to",
                                      "2024-05-01 14:00", "--compare", "100m", "--show", "cpu"});
  EXPECT_EQ(0, partly.status) << partly.err;
  EXPECT_NE(std::string::npos,
            partly.out.find("the earlier window has no rows before 2024-05-01 12:00 +00:00"))
      << partly.out;
}

// At 80 columns the comparison's table fits: the domain and the reseller give way, then the
// compared columns from the last, never the ordering value's, and the title says so; the chart
// of the changes draws a rise and a fall in their colours and marks the new and gone accounts.
TEST_F(CompareInProcess, TheTableFitsAndTheChartDiverges) {
  const std::vector<std::string> week = {"--period", "1h", "--compare"};
  PeopleOutput table = run_for_people(cli_of(std::vector<std::string>{"--format", "table"} + week),
                                      host_, std::size_t{80});
  ASSERT_EQ(0, table.status) << table.err;
  std::istringstream lines(table.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
  }
  EXPECT_NE(std::string::npos, table.out.find("left out for the terminal's width")) << table.out;
  EXPECT_NE(std::string::npos, table.out.find("CPU-CHANGE")) << table.out;
  EXPECT_NE(std::string::npos, table.out.find("+20.0% (+200%)")) << table.out;
  EXPECT_EQ(std::string::npos, table.out.find("  ID USER     DOMAIN")) << table.out;
  EXPECT_NE(std::string::npos,
            table.out.find("left out for the terminal's width: DOMAIN, RESELLER, IO, PMEM,\n"
                           "a wider terminal shows them\n"))
      << table.out;
  // Wide, nothing gives way.
  table = run_for_people(cli_of(std::vector<std::string>{"--format", "table"} + week), host_,
                         std::size_t{200});
  EXPECT_EQ(std::string::npos, table.out.find("left out")) << table.out;
  EXPECT_NE(std::string::npos, table.out.find("IO-CHANGE")) << table.out;

  const PeopleOutput chart = people(std::vector<std::string>{"--format", "svg"} + HOUR);
  ASSERT_EQ(0, chart.status) << chart.err;
  const auto count = [&chart](const std::string& text) {
    std::size_t n = 0;
    for (std::size_t at = chart.out.find(text); at != std::string::npos;
         at = chart.out.find(text, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(1u, count("class=\"bar rise\"")) << chart.out;
  EXPECT_EQ(1u, count("class=\"bar fall\"")) << chart.out;
  EXPECT_EQ(1u, count(">new</text>")) << chart.out;
  EXPECT_EQ(1u, count(">gone</text>")) << chart.out;
  EXPECT_EQ(1u, count("<title>rose (7101): 10.0% before, 30.0% now, +20.0% (+200%)</title>"))
      << chart.out;
  // A detail chart draws the earlier window's line in each panel, with a legend of both.
  const PeopleOutput detail =
      people(std::vector<std::string>{"--format", "svg", "--id", "7102"} + HOUR);
  ASSERT_EQ(0, detail.status) << detail.err;
  EXPECT_NE(std::string::npos, detail.out.find("class=\"usage-before\"")) << detail.out;
  EXPECT_NE(std::string::npos,
            detail.out.find("the window 1h before, at the same offset (2024-05-01 12:00 +00:00 to "
                            "2024-05-01 13:00 +00:00)"))
      << detail.out;
}

// Both windows are read in one snapshot: a writer that commits after the run's first statement,
// changing both windows, changes nothing the run reports; the next run sees the write.
TEST_F(CompareInProcess, BothWindowsReadOneState) {
  {
    kapstats_core::Result<kapstats_db::DbEngine> engine = kapstats_db::DbEngine::open(config_);
    ASSERT_TRUE(engine);
    // The collector's journal mode: a writer commits beside a reader's snapshot.
    ASSERT_TRUE(engine->fetch_all({"PRAGMA journal_mode = WAL", {}}));
  }
  const std::string before = document(HOUR);
  kapstats_core::Result<kapstats_db::DbEngine> writer = kapstats_db::DbEngine::open(config_);
  ASSERT_TRUE(writer) << writer.error().message();
  bool written = false;
  host_.engine_opened = [&](kapstats_db::DbEngine& engine) {
    engine.set_after_statement([&](std::size_t statement) {
      if (statement != 1 || written) return;
      written = true;
      ASSERT_TRUE(writer->fetch_all(
          {"UPDATE kap_stats2_history SET cpu = cpu * 2 WHERE id IN (7101, 7102)", {}}));
    });
  };
  EXPECT_EQ(before, document(HOUR));
  EXPECT_TRUE(written);
  host_.engine_opened = nullptr;
  EXPECT_NE(before, document(HOUR));
}

}  // namespace
}  // namespace comparison_test
}  // namespace kapstats_cli
