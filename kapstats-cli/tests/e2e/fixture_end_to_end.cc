/*
 * Loads the report fixture into a SQLite database for each test and runs the program in JSON mode.
 * `report` expects a quiet, successful run and drops the timestamp, so documents compare as text.
 * `record_ids` reduces a document to its ids, in order.
 */
#include "fixture_end_to_end.h"

#include <fstream>
#include <regex>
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

namespace {

std::string ids_in(const std::string& text) {
  static const std::regex ID(R"("id":(-?[0-9]+))");
  std::string result;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), ID); it != std::sregex_iterator();
       ++it) {
    result += (result.empty() ? "" : ",") + (*it)[1].str();
  }
  return result;
}

}  // namespace

// Ids 5 and 7 before the "resellers" key and 9 after it give "5,7|9"; without the key the bar ends
// the text.
std::string record_ids(const std::string& document) {
  const size_t resellers = document.find("\"resellers\":");
  if (resellers == std::string::npos) return ids_in(document) + "|";
  return ids_in(document.substr(0, resellers)) + "|" + ids_in(document.substr(resellers));
}

void FixtureEndToEnd::SetUp() {
  EndToEnd::SetUp();
  // A skip or fatal failure in the base returns only from its own SetUp, so this one must stop
  // too.
  if (IsSkipped() || HasFailure()) return;
  database_ = std::make_unique<StatisticsDatabase>(sandbox(), kapstats_core::Dialect::Sqlite);
  std::optional<std::string> failure = database_->load(report_fixture());
  ASSERT_FALSE(failure) << *failure;
  database_->install();
}

std::string FixtureEndToEnd::report(const std::vector<std::string>& args, Caller caller,
                                    uid_t uid) {
  const ProcessOutput output =
      sandbox().run(std::vector<std::string>{"-j"} + args, caller, uid, {"TZ=UTC"});
  // ASSERT needs a void function; with EXPECT a failed run still returns its output.
  EXPECT_EQ(0, output.exit_status);
  EXPECT_EQ("", output.err);
  return without_timestamp(output.out);
}

}  // namespace kapstats_cli::testing_support
