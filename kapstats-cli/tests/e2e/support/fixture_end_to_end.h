// The fixture of the report tests: a sandbox whose statistics database (SQLite) holds the
// hand-made history of report_fixture.h, and helpers to run reports on it and read them.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "end_to_end.h"
#include "report_fixture.h"
#include "report_reading.h"
#include "statistics_database.h"

namespace kapstats_cli::testing_support {

// `a` followed by `b`.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// The whole text of a file, empty when it cannot be read.
std::string file_text(const std::string& path);

// The lines of `text`, without their line feeds.
std::vector<std::string> lines_of(const std::string& text);

// What a report test's sandbox holds besides the history: the accounts of its password database
// (name and uid), and whether reguard is configured.
struct FixtureSetting {
  std::vector<std::pair<std::string, uid_t>> accounts;
  bool reguard = false;
};

class FixtureEndToEnd : public EndToEnd {
 protected:
  explicit FixtureEndToEnd(FixtureSetting setting = {}) : setting_(std::move(setting)) {}

  void SetUp() override;

  // The document of a run with `args` (in UTC) as `caller`, which must exit 0 and write nothing
  // on standard error; the timestamp reads 0.
  std::string report(const std::vector<std::string>& args, Caller caller = Caller::Root,
                     uid_t uid = 0);

  // The path of the database file in the test's scratch folder.
  std::string database_path() { return sandbox().scratch() + "/kapstats2.db"; }

 private:
  FixtureSetting setting_;
  std::unique_ptr<StatisticsDatabase> database_;
};

// The first hour of the history and the whole three hours, as options.
inline const std::vector<std::string> FIRST_HOUR = {"--from", "2024-05-01", "12:00",
                                                    "--to",   "2024-05-01", "13:00"};
inline const std::vector<std::string> THREE_HOURS = {"--from", "2024-05-01 12:00", "--to",
                                                     "2024-05-01 15:00"};

// The first hour with the cpu column. A function: the options it builds on are initialized with
// the program, in no set order.
inline std::vector<std::string> cpu_hour() {
  return FIRST_HOUR + std::vector<std::string>{"--show", "cpu"};
}

}  // namespace kapstats_cli::testing_support
