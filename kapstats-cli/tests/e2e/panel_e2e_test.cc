// The control-panel helper through the real binary: the KAP feature probe, account data in the
// summary, administrators left out, and the reseller scope.
#include <gtest/gtest.h>

#include "fixture_end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

constexpr const char* KAP_MESSAGE =
    "Command is skipped as KAP feature is not supported in current environment\n"
    "Refer to https://docs.orvane.com/statistics/kap for more info\n";

class PanelEndToEnd : public FixtureEndToEnd {
 protected:
  PanelEndToEnd()
      : FixtureEndToEnd({{{"alice", BUSY_UID}, {"carol", TINY_UID}, {"dave", FAULTY_UID}}}) {}

  void SetUp() override {
    FixtureEndToEnd::SetUp();
    calls_ = sandbox().scratch() + "/calls";
  }

  // A helper that logs its arguments and answers each subcommand with the given text (the
  // reseller's users only for the reseller alice).
  void panel(const std::string& admins, const std::string& reseller_users,
             const std::string& user_info, const std::string& user_info_extra = "") {
    sandbox().place_script(PANELINK_HELPER, panel_helper_body(calls_, admins, reseller_users,
                                                              user_info, user_info_extra));
  }

  std::string calls() const { return file_text(calls_); }

  std::string calls_;
};

TEST_F(PanelEndToEnd, WithoutTheKapFeatureNothingElseHappens) {
  // A refusal (which answers refuse is the probe's in-process test) ends the run before any
  // option is looked at.
  sandbox().place_script(PANELINK_HELPER, "echo false\n");
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--help"}, {"-j"}, {"--bogus"}, {}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessOutput output = sandbox().run(args);
    EXPECT_EQ(0, output.exit_status);
    EXPECT_EQ(KAP_MESSAGE, output.out);
    EXPECT_EQ("", output.err);
  }
  sandbox().remove_file(PANELINK_HELPER);
  EXPECT_EQ(KAP_MESSAGE, sandbox().run({"--version"}).out);
  sandbox().place_script(PANELINK_HELPER, "printf '  true \\n\\n'\n");
  EXPECT_EQ("3.0.0\n", sandbox().run({"--version"}).out);
}

TEST_F(PanelEndToEnd, SummaryShowsTheAccountDataOfThePanel) {
  panel("[]", "[]",
        R"({"users":[{"uid":71001,"username":"alice","email":"a@x","domain":"alice.example",)"
        R"("locale":"en","reseller":"res1","display_name":"Alice"},)"
        R"([71002,"bob","b@x","","en","","Bob"],[99999,"dave","d@x","","en","res2","Dave"]],)"
        R"("unresolved":[{"uid":71003,"reason":"not in the panel"}]})");
  EXPECT_EQ(
      "71001:alice/alice.example/res1 71002:bob/N/A/N/A 71004:dave//res2 71003:carol/N/A/N/A "
      "| 1000071001:alice",
      record_headers(report(cpu_hour())));
  // Entry ids, then the owners of the reseller rows, in one run.
  EXPECT_EQ("panel-feature KAP\nadmins\nuser-info-sys 71001 71002 71004 71003\n", calls());
}

TEST_F(PanelEndToEnd, AFailingHelperLeavesTheReportWithoutItsData) {
  panel(R"(["alice"])", "[]", R"({"users":[],"unresolved":[]})", "exit 3; ");
  EXPECT_EQ("71002:N/A/N/A/N/A 71004:dave/N/A/N/A 71003:carol/N/A/N/A |",
            record_headers(report(cpu_hour())));
  panel("not json", "[]", "{\"users\":[]}");  // unreadable answers count as no data
  EXPECT_EQ(
      "71001:alice/N/A/N/A 71002:N/A/N/A/N/A 71004:dave/N/A/N/A 71003:carol/N/A/N/A "
      "| 1000071001:N/A",
      record_headers(report(cpu_hour())));
}

TEST_F(PanelEndToEnd, ResellerScope) {
  panel("[]", R"(["carol","no-such-account"])", R"({"users":[],"unresolved":[]})");
  const std::vector<std::string> alice = cpu_hour() + std::vector<std::string>{"-r", "alice"};
  EXPECT_EQ("71001:alice/N/A/N/A 71003:carol/N/A/N/A | 1000071001:N/A",
            record_headers(report(alice)));
  EXPECT_NE(std::string::npos, calls().find("reseller-users alice\n"));
  EXPECT_EQ(R"({"result":"Permission denied. User with id 71002 does not belong reseller `alice`",)"
            R"("timestamp":0,"mySqlRgd":"disabled"})"
            "\n",
            report(alice + std::vector<std::string>{"--id", "71002"}));
  const std::string reseller_kap = report(alice + std::vector<std::string>{"--id", "1000071001"});
  EXPECT_EQ(0u, reseller_kap.find(R"({"result":"success","timestamp":0,"user":[{"faults":{"cpu":)"
                                  R"({"kap":6}},"from":1714564800,)"))
      << reseller_kap;
  // A reseller with neither a system account nor users with one covers no account at all.
  EXPECT_EQ(R"({"result":"success","timestamp":0,"users":[],"resellers":[],"mySqlRgd":"disabled"})"
            "\n",
            report(cpu_hour() + std::vector<std::string>{"-r", "ghost"}));
}

}  // namespace
}  // namespace kapstats_cli::testing_support
