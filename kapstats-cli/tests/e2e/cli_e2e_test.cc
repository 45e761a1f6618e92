/*
 * Runs the program in the sandbox and checks what a caller sees: exit status, standard output and
 * standard error. Malformed command lines end with status 2 and text on standard error only, while
 * a value refused later comes back as the "result" of a JSON document with status 0. The tests go
 * through the fixture's sandbox().run, and without_timestamp puts 0 in place of the time so that
 * documents can be compared as whole strings.
 */
#include <gtest/gtest.h>

#include "end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

using CommandLineEndToEnd = EndToEnd;

TEST_F(CommandLineEndToEnd, UsageAndVersionOnStandardOutput) {
  const ProcessOutput help = sandbox().run({"--help"});
  EXPECT_EQ(0, help.exit_status);
  EXPECT_EQ("", help.err);
  // A find result of 0 means that the output starts with this text; the rest of the help may
  // change freely.
  EXPECT_EQ(0u, help.out.find("CLI utility that provides historical information about resource "
                              "usage\nUsage: orvane-statistics [OPTIONS]\n"));
  EXPECT_NE(std::string::npos,
            help.out.find("  --time-unit TIME_UNIT=1m    grouping time unit (e.g. 60, 1h, 30m)\n"));

  const ProcessOutput version = sandbox().run({"-V"});
  EXPECT_EQ(0, version.exit_status);
  EXPECT_EQ("3.0.0\n", version.out);
}

TEST_F(CommandLineEndToEnd, MalformedCommandLinesExitWithStatusTwo) {
  // The numbers lie just outside their types: 4294967296 is 2^32, and 9223372036854775808 is 2^63,
  // one more than a signed 64-bit integer holds. The last two cases repeat an option and combine
  // -j with another format.
  const std::vector<std::vector<std::string>> cases = {
      {"-j", "--limit", "4294967296"},
      {"-j", "--limit", "010x"},
      {"-j", "--percentage", "-1"},
      {"-j", "--id", "9223372036854775808"},
      {"-j", "--period", "5m", "--period", "6m"},
      {"-j", "--format", "table"},
  };
  for (const std::vector<std::string>& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ProcessOutput output = sandbox().run(args);
    EXPECT_EQ(2, output.exit_status);
    EXPECT_EQ("", output.out);
    EXPECT_EQ(0u, output.err.find("orvane-statistics: ")) << output.err;
    EXPECT_NE(
        std::string::npos,
        output.err.find("\nRun 'orvane-statistics --help' for the options and their values.\n"))
        << output.err;
  }
}

TEST_F(CommandLineEndToEnd, DecimalLimitAndNegativeIdAreAccepted) {
  // "010" shows that a leading zero is allowed, unlike the trailing letter of "010x" above. "-5"
  // must be taken as the value of --id although it starts with a hyphen.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-j", "--limit", "010"}, {"-j", "--id", "-5"}}) {
    const ProcessOutput output = sandbox().run(args);
    EXPECT_EQ(0, output.exit_status);
    EXPECT_EQ("", output.err);
    // Only the start is compared, because the current time follows it.
    EXPECT_EQ(0u, output.out.find(R"({"result":"success","timestamp":)")) << output.out;
  }
}

TEST_F(CommandLineEndToEnd, WithoutJsonPrintsOneLineAndStatus255) {
  const ProcessOutput output = sandbox().run({"--show", "cpu"});
  EXPECT_EQ(255, output.exit_status);
  EXPECT_EQ("Only JSON mode supported for now\n", output.out);
  EXPECT_EQ("", output.err);
}

TEST_F(CommandLineEndToEnd, ByFaultIsCheckedBeforeOrderBy) {
  // Both values are invalid, but the answer names only --by-fault. Swapping the two checks in the
  // program would change this document.
  const ProcessOutput output =
      sandbox().run({"--json", "--order-by", "nope", "--by-fault", "CPU2"});
  EXPECT_EQ(0, output.exit_status);
  EXPECT_EQ("", output.err);
  EXPECT_EQ(
      "{\"result\":\"\\\"CPU2\\\" is an invalid --by-fault; must be one of: any, cpu, io, iops, "
      "ep, nproc, pmem, vmem\",\"timestamp\":0,\"mySqlRgd\":\"disabled\"}\n",
      without_timestamp(output.out));
}

TEST_F(CommandLineEndToEnd, EveryCallerGetsOneDocumentLine) {
  // The account is added before the loop, whose runs all pass its uid.
  sandbox().add_account("tuser", ORDINARY_UID);
  for (Caller caller : {Caller::Root, Caller::User, Caller::ContainerRoot}) {
    SCOPED_TRACE(static_cast<int>(caller));
    // The upper-case "1H" is refused, which gives a fixed document to compare for the three
    // callers.
    const ProcessOutput output = sandbox().run({"-j", "--time-unit", "1H"}, caller, ORDINARY_UID);
    EXPECT_EQ(0, output.exit_status) << output.err;
    EXPECT_EQ(
        R"({"result":"Invalid --time-unit value: \"1H\"","timestamp":0,"mySqlRgd":"disabled"})"
        "\n",
        without_timestamp(output.out));
  }
}

}  // namespace
}  // namespace kapstats_cli::testing_support
