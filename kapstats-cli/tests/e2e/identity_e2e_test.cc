// Configuration, caller identity, server id and reguard status through the real binary.
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

// The `user` member marks a detail, whereas a summary carries `users` and `resellers`. The
// timestamp is 0 because document() passes the output through without_timestamp, and the final
// newline is part of the comparison.
constexpr const char* EMPTY_DETAIL =
    R"({"result":"success","timestamp":0,"user":[],"mySqlRgd":"disabled"})"
    "\n";
constexpr const char* PERMISSION_DENIED =
    R"({"result":"Permission denied","timestamp":0,"mySqlRgd":"disabled"})"
    "\n";

class IdentityEndToEnd : public EndToEnd {
 protected:
  // The document that `caller` gets for `args`; the run must exit 0 and write nothing else.
  std::string document(const std::vector<std::string>& args, Caller caller = Caller::Root) {
    // ORDINARY_UID is passed whoever the caller is; the tests that run as Caller::User first give
    // that uid an account.
    const ProcessOutput output = sandbox().run(args, caller, ORDINARY_UID);
    // These are EXPECT checks, so the text is still returned and compared after a mismatch. Denied
    // and failed reports come through here too: without --output, a JSON run exits 0 and only
    // `result` tells the outcome.
    EXPECT_EQ(0, output.exit_status);
    EXPECT_EQ("", output.err);
    return without_timestamp(output.out);
  }
};

TEST_F(IdentityEndToEnd, ABadConfigurationValueFailsTheRun) {
  sandbox().place_file(CONFIG, "interval = 5s\n");
  EXPECT_EQ(R"({"result":"Failed to load config","timestamp":0,"mySqlRgd":"disabled"})"
            "\n",
            document({"-j"}));
}

TEST_F(IdentityEndToEnd, AnOrdinaryUserReadsTheReadOnlyCopyOfARootOnlyFile) {
  sandbox().add_account("tuser", ORDINARY_UID);
  // The two files differ both in validity and in server id, so each outcome shows which one was
  // read: a load failure can only come from this one, and `web7` can only be accepted through the
  // copy.
  sandbox().place_file(CONFIG, "interval = broken\nserver_id = main\n", 0600);
  sandbox().place_file(std::string(CONFIG) + ".readonly", "server_id = web7\n", 0644);
  // The copy's server id is the one the user may ask for; the main file would have failed.
  EXPECT_EQ(EMPTY_DETAIL, document({"-j", "--server-id", "web7"}, Caller::User));
  // The id in the main file gives the user nothing, so the copy stands in for that file and is not
  // merged with it.
  EXPECT_EQ(PERMISSION_DENIED, document({"-j", "--server-id", "main"}, Caller::User));
  // Root reads the main file itself.
  EXPECT_EQ(R"({"result":"Failed to load config","timestamp":0,"mySqlRgd":"disabled"})"
            "\n",
            document({"-j"}));
}

TEST_F(IdentityEndToEnd, WithoutAConfigurationFileTheDefaultsApply) {
  sandbox().add_account("tuser", ORDINARY_UID);
  // With no file to name a server id, `localhost` counts as the user's own and any other id, such
  // as `web2`, is denied.
  EXPECT_EQ(EMPTY_DETAIL, document({"-j", "--server-id", "localhost"}, Caller::User));
  EXPECT_EQ(PERMISSION_DENIED, document({"-j", "--server-id", "web2"}, Caller::User));
}

TEST_F(IdentityEndToEnd, ScopeFollowsTheCaller) {
  sandbox().add_account("tuser", ORDINARY_UID);
  EXPECT_EQ(EMPTY_SUMMARY, document({"-j"}));
  // For root it is --id that turns the summary into a detail; --server-id alone, as in the next
  // check, keeps the summary.
  EXPECT_EQ(EMPTY_DETAIL, document({"-j", "--id", "1001"}));
  EXPECT_EQ(EMPTY_SUMMARY, document({"-j", "--server-id", "another-host"}));
  // An ordinary user always gets a detail report, whatever it asks for.
  EXPECT_EQ(EMPTY_DETAIL, document({"-j", "--id", "0"}, Caller::User));
  EXPECT_EQ(EMPTY_DETAIL, document({"-j"}, Caller::User));
}

TEST_F(IdentityEndToEnd, RootInAContainerIsDenied) {
  // Both report forms are tried, since the denial must not depend on whether an id narrows the
  // request.
  EXPECT_EQ(PERMISSION_DENIED, document({"-j"}, Caller::ContainerRoot));
  EXPECT_EQ(PERMISSION_DENIED, document({"-j", "--id", "5"}, Caller::ContainerRoot));
}

TEST_F(IdentityEndToEnd, ReguardIsEnabledForAnOrdinaryUserWithoutRunningTheUtility) {
  sandbox().add_account("tuser", ORDINARY_UID);
  // Run as root, this utility would report an error.
  sandbox().place_script("/usr/sbin/rgdctl", "echo failing >&2\nexit 1\n");
  // Exit status 1 gives root `error`, and the tests that place no rgdctl get `disabled`. `enabled`
  // here therefore shows that the utility was found but its result not used.
  EXPECT_EQ(R"({"result":"success","timestamp":0,"user":[],"mySqlRgd":"enabled"})"
            "\n",
            document({"-j"}, Caller::User));
}

TEST_F(IdentityEndToEnd, ReguardStatusForRoot) {
  struct Case {
    const char* script;
    const char* members;
  };
  // Exit status, standard output and standard error each matter. Exit 0 with the socket message on
  // standard output is an error with advice to start the service; the same words on standard error
  // give the general rgdctl error. Any text on standard error is an error even with exit 0, and is
  // trimmed: `\n  warning: slow list\n\n` becomes `warning: slow list`. Placeholders stay unfilled
  // in `warning`, their values being in `context`.
  const Case cases[] = {
      {"[ \"$1\" = list ] || exit 9\nexit 0\n", R"("mySqlRgd":"enabled")"},
      {"echo \"ERROR: can't connect to socket /var/run/rgd.sock\"\nexit 0\n",
       R"("mySqlRgd":"error","warning":"%(util)s is disabled in the system. Please, run )"
       R"(\"%(command)s\" to start the service","context":{"command":"service db_reguard )"
       R"(restart","util":"MySQL reguard"})"},
      {"exit 1\n", R"("mySqlRgd":"error","warning":"rgdctl error: %(output)s",)"
                   R"("context":{"output":""})"},
      {"printf '\\n  warning: slow list\\n\\n' >&2\n",
       R"("mySqlRgd":"error","warning":"rgdctl error: %(output)s",)"
       R"("context":{"output":"warning: slow list"})"},
      {"echo \"can't connect to socket\" >&2\n",
       R"("mySqlRgd":"error","warning":"rgdctl error: %(output)s",)"
       R"("context":{"output":"can't connect to socket"})"},
      {"kill -TERM $$\n", R"("mySqlRgd":"error","warning":"rgdctl error: %(output)s",)"
                          R"("context":{"output":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    sandbox().place_script("/usr/sbin/rgdctl", c.script);
    // Each `members` is a fragment without the outer brace, so the shared start goes before it and
    // the closing brace after it.
    EXPECT_EQ(std::string(R"({"result":"success","timestamp":0,"users":[],"resellers":[],)") +
                  c.members + "}\n",
              document({"-j"}));
  }
}

TEST_F(IdentityEndToEnd, ReguardUtilityThatCannotStart) {
  // Mode 0644 has no execute bit, so even root cannot start the file and the content is never
  // reached. The error is then the system's own, number 13, and comes without a `context`.
  sandbox().place_file("/usr/sbin/rgdctl", "not a program\n", 0644);
  EXPECT_EQ(R"({"result":"success","timestamp":0,"users":[],"resellers":[],"mySqlRgd":"error",)"
            R"json("warning":"Permission denied (os error 13)"})json"
            "\n",
            document({"-j"}));
}

TEST_F(IdentityEndToEnd, ReguardStatusAlsoInErrorDocuments) {
  sandbox().place_script("/usr/sbin/rgdctl", "exit 1\n");
  // The period is rejected, yet the utility's status is still collected and follows the timestamp,
  // with the same members as in a successful report.
  EXPECT_EQ(R"({"result":"Invalid period: \"0m\"","timestamp":0,"mySqlRgd":"error",)"
            R"("warning":"rgdctl error: %(output)s","context":{"output":""}})"
            "\n",
            document({"-j", "--period", "0m"}));
}

}  // namespace
}  // namespace kapstats_cli::testing_support
