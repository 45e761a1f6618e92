/*
 * Compares the JSON text of write_document and error_document with complete expected strings, so
 * member order, omitted members and escaping are all fixed here. The tests fill a ReportDocument
 * by hand, or pass error_document its three parts. A change in the writers' order or spacing
 * therefore fails here even when the JSON means the same.
 */
#include "kapstats_cli/document.h"

#include <gtest/gtest.h>

namespace kapstats_cli {
namespace {

TEST(WriteDocument, SummaryMembersInFixedOrder) {
  ReportDocument document;
  document.result = "success";
  document.timestamp = 1714567200;
  JsonObject record;
  record["id"] = 1001;
  document.users = JsonArray{record};
  document.resellers = JsonArray{};
  // With both optionals empty, the status adds only "mySqlRgd": no "warning" and no "context"
  // member is written.
  document.reguard = {"enabled", std::nullopt, std::nullopt};
  EXPECT_EQ(R"({"result":"success","timestamp":1714567200,"users":[{"id":1001}],"resellers":[],)"
            R"("mySqlRgd":"enabled"})",
            write_document(document));
}

TEST(WriteDocument, DetailMembers) {
  ReportDocument document;
  document.result = "success";
  document.timestamp = 5;
  // An array that is set but empty is still written, as "user":[], while the untouched users and
  // resellers leave no member at all.
  document.user = JsonArray{};
  document.reguard = {"disabled", std::nullopt, std::nullopt};
  EXPECT_EQ(R"({"result":"success","timestamp":5,"user":[],"mySqlRgd":"disabled"})",
            write_document(document));
}

TEST(ErrorDocument, CarriesTheReguardWarningAndContext) {
  const kapstats_core::ReguardStatus reguard{
      "error",
      "%(util)s is disabled in the system. Please, run \"%(command)s\" to start the service",
      std::map<std::string, std::string>{{"util", "MySQL reguard"},
                                         {"command", "service db_reguard restart"}}};
  // The warning keeps its %(util)s and %(command)s placeholders unfilled, with their values beside
  // it in "context". There "command" precedes "util", the std::map's key order, although the
  // initializer names "util" first.
  EXPECT_EQ(
      R"({"result":"Failed to load config","timestamp":1700000000,"mySqlRgd":"error",)"
      R"("warning":"%(util)s is disabled in the system. Please, run \"%(command)s\" to start )"
      R"(the service","context":{"command":"service db_reguard restart","util":"MySQL reguard"}})",
      error_document("Failed to load config", 1700000000, reguard));
  EXPECT_EQ(R"({"result":"Permission denied","timestamp":1,"mySqlRgd":"disabled"})",
            error_document("Permission denied", 1, {"disabled", std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace kapstats_cli
