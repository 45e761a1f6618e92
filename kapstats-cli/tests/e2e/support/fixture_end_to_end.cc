/*
 * Builds the sandbox that report tests run in and turns one program run into text that can be
 * compared literally. SetUp loads the history and stages the database, the accounts and the
 * reguard file; report relies on that state, runs the program with JSON output and zeroes the
 * timestamp.
 */
#include "fixture_end_to_end.h"

#include <fstream>
#include <sstream>

namespace kapstats_cli::testing_support {

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string file_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

void FixtureEndToEnd::SetUp() {
  EndToEnd::SetUp();
  // A skip or fatal failure in the base only returns from its own SetUp, so without this test the
  // code below would use a sandbox that was never created.
  if (IsSkipped() || HasFailure()) return;
  database_ = std::make_unique<StatisticsDatabase>(sandbox(), kapstats_core::Dialect::Sqlite);
  std::optional<std::string> failure = database_->load(report_fixture());
  ASSERT_FALSE(failure) << *failure;
  database_->install();
  for (const auto& [name, uid] : setting_.accounts) sandbox().add_account(name, uid);
  if (setting_.reguard) sandbox().place_file("/etc/container/mysql-reguard.xml", "<reguard/>\n");
}

std::string FixtureEndToEnd::report(const std::vector<std::string>& args, Caller caller,
                                    uid_t uid) {
  const ProcessOutput output =
      sandbox().run(std::vector<std::string>{"-j"} + args, caller, uid, {"TZ=UTC"});
  EXPECT_EQ(0, output.exit_status);
  EXPECT_EQ("", output.err);
  return without_timestamp(output.out);
}

}  // namespace kapstats_cli::testing_support
