// The published schema of the report, docs/report.schema.json: it takes the documents the program
// writes (the end-to-end tests hold every one they see against it) and refuses hand-made ones
// that a control panel could not rely on.
#include "report_schema.h"

#include <gtest/gtest.h>

namespace kapstats_cli::testing_support {
namespace {

// The refused documents are made by replacing pieces of this text, so a change to its numbers or
// member order must be matched in the cases below. Its limits for io hold only a mysql value,
// which the schema must allow.
const char* ACCOUNT =
    R"({"domain":"a.example","faults":{"cpu":{"kap":3}},"id":1001,"limits":{"cpu":{"kap":100.0,)"
    R"("mysql":150},"io":{"mysql":2048}},"reseller":"N/A","usage":{"cpu":{"kap":12.5,"mysql":1.5},)"
    R"("io":{"mysql":1835008}},"username":"alice"})";
// Has a name instead of username, domain and reseller. Its usage is written 0 without a fraction,
// which must pass as a number.
const char* RESELLER =
    R"({"faults":{"cpu":{"kap":0}},"id":1000001001,"limits":{"cpu":{"kap":400.0}},"name":"alice",)"
    R"("usage":{"cpu":{"kap":0}}})";
// A detail row has from and to in place of an id. The unknown column foo and the exponent in
// 1.5e16 are forms that the writer can produce.
const char* ROW =
    R"({"faults":{"pmem":{"kap":0},"foo":{"kap":0}},"from":1714564800,"limits":{"pmem":{"kap":)"
    R"(2147483648.0},"foo":{"kap":0.0}},"to":1714565100,"usage":{"pmem":{"kap":1.5e16},"foo":{)"
    R"("kap":0.0}}})";

// Replaces the first occurrence only. If the piece is missing, the test fails and names it;
// otherwise a mistyped case would hand over an unchanged document without saying why it was not
// refused.
std::string with(const std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(std::string::npos, at) << from;
  return at == std::string::npos ? text : text.substr(0, at) + to + text.substr(at + from.size());
}

TEST(ReportSchema, TakesEveryFormOfTheDocument) {
  // In turn: an empty summary, a summary whose users also include a reseller record, a detail with
  // a warning and its context, and two error documents without records. The last has a negative
  // timestamp and an empty context, which are both allowed.
  const std::string documents[] = {
      R"({"result":"success","timestamp":1714575600,"users":[],"resellers":[],"mySqlRgd":"disabled"})",
      std::string(R"({"result":"success","timestamp":0,"users":[)") + ACCOUNT + "," + RESELLER +
          R"(],"resellers":[)" + RESELLER + R"(],"mySqlRgd":"enabled"})",
      std::string(R"({"result":"success","timestamp":0,"user":[)") + ROW +
          R"(],"mySqlRgd":"error","warning":"rgdctl error: %(output)s","context":{"output":"x"}})",
      R"({"result":"Failed to load config","timestamp":0,"mySqlRgd":"disabled"})",
      R"({"result":"Permission denied","timestamp":-5,"mySqlRgd":"error","warning":"w","context":{}})",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    // Comparing with an empty list, rather than asking whether there are errors, makes a failure
    // print the errors found.
    EXPECT_EQ(std::vector<std::string>{}, report_schema_errors(document));
  }
}

TEST(ReportSchema, RefusesWhatAPanelCouldNotRelyOn) {
  // Both bases are put together from parts that the test above accepts, and an edited case changes
  // one thing in them, so a refusal can be put down to that change.
  const std::string summary = std::string(R"({"result":"success","timestamp":0,"users":[)") +
                              ACCOUNT + R"(],"resellers":[],"mySqlRgd":"disabled"})";
  const std::string detail = std::string(R"({"result":"success","timestamp":0,"user":[)") + ROW +
                             R"(],"mySqlRgd":"enabled"})";
  struct Case {
    const char* what;
    std::string document;
  };
  // Numbers are judged by their written form as well: a fault count of 3.0 is refused although its
  // value is whole. A null member is refused too, so an optional warning has to be left out
  // instead.
  const Case cases[] = {
      {"not JSON", "{\"result\":"},
      {"records in the error form",
       R"({"result":"Failed to load config","timestamp":0,"users":[],"mySqlRgd":"disabled"})"},
      {"success without records", R"({"result":"success","timestamp":0,"mySqlRgd":"enabled"})"},
      {"a summary without resellers", with(summary, R"(,"resellers":[])", "")},
      {"users and user together", with(summary, R"("mySqlRgd")", R"("user":[],"mySqlRgd")")},
      {"an unknown member", with(summary, R"("timestamp":0)", R"("timestamp":0,"count":1)")},
      {"a null member", with(summary, R"("disabled")", R"("disabled","warning":null)")},
      {"a timestamp as text", with(summary, R"("timestamp":0)", R"("timestamp":"0")")},
      {"a fractional timestamp", with(summary, R"("timestamp":0)", R"("timestamp":0.5)")},
      {"an unknown reguard state", with(summary, R"("disabled")", R"("off")")},
      {"a context value that is no text",
       with(summary, R"("disabled")", R"("error","context":{"n":1})")},
      {"an extra key in an account", with(summary, R"("id":1001)", R"("id":1001,"email":"a@x")")},
      {"an account without its domain", with(summary, R"("domain":"a.example",)", "")},
      {"a usage as text", with(summary, R"("kap":12.5)", R"("kap":"12.5")")},
      {"a fault count with a fraction", with(summary, R"({"kap":3})", R"({"kap":3.0})")},
      {"a reguard I/O with a fraction",
       with(summary, R"("mysql":1835008)", R"("mysql":1835008.5)")},
      {"a column without its value", with(summary, R"({"mysql":2048})", "{}")},
      {"an unknown member of a column", with(summary, R"({"kap":3})", R"({"kap":3,"peak":4})")},
      {"a detail row without its end", with(detail, R"(,"to":1714565100)", "")},
      {"a detail row with an id",
       with(detail, R"("from":1714564800)", R"("from":1714564800,"id":1)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Asks only that some error is reported, not which one, so the wording of the errors can
    // change freely.
    EXPECT_NE(std::vector<std::string>{}, report_schema_errors(c.document)) << c.document;
  }
}

}  // namespace
}  // namespace kapstats_cli::testing_support
