// --output through the real binary: the file is replaced only by a whole report, whatever fails
// and whoever reads it meanwhile.
#include <gtest/gtest.h>

#include "fixture_end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

using Args = std::vector<std::string>;

// A detail of every column at one-minute buckets.
const Args DETAIL = THREE_HOURS + Args{"--id", "71001", "--time-unit", "1m", "--show", "all"};

class OutputEndToEnd : public FixtureEndToEnd {
 protected:
  // Runs the shell `script` as root in the sandbox, the report's options as "$@".
  ProcessOutput shell(const std::string& script, const Args& options) {
    return sandbox().run_command(Args{"/bin/sh", "-c", script, "sh"} + options, {"TZ=UTC"});
  }
};

TEST_F(OutputEndToEnd, AReportThatDoesNotFitLeavesTheFileAsItWas) {
  const std::string script = R"(
    mkdir -p /run/small && mount -t tmpfs -o size=16k tmpfs /run/small || exit 99
    # Three of the four pages taken, the old report in the fourth: no room for a new one.
    head -c 12288 /dev/zero > /run/small/filler
    printf 'the old report\n' > /run/small/report
    orvane-statistics "$@" --output /run/small/report
    echo "status=$?"
    cat /run/small/report
    ls -A /run/small
  )";
  for (const char* format : {"-j", "--format=csv"}) {
    SCOPED_TRACE(format);
    const ProcessOutput run = shell(script, Args{format} + DETAIL);
    EXPECT_EQ("status=1\nthe old report\nfiller\nreport\n", run.out);
    EXPECT_EQ("orvane-statistics: cannot write /run/small/report: No space left on device\n",
              run.err);
  }
}

TEST_F(OutputEndToEnd, TheFileHoldsWhatStandardOutputWouldAndAFailedRunLeavesIt) {
  const std::string expected = report(DETAIL);
  const ProcessOutput run = shell(R"(
    umask 027
    mkdir -p /run/out && printf 'old\n' > /run/out/report
    orvane-statistics -j "$@" --output /run/out/report || exit 1
    stat -c %a /run/out/report
    ls -A /run/out
    # A run that fails (no such ordering) writes nothing, and leaves the file.
    orvane-statistics --format=csv "$@" --order-by nothing --output /run/out/report
    echo "status=$?"
    ls -A /run/out
    cat /run/out/report
  )",
                                  DETAIL);
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(5u, lines.size()) << run.out << run.err;
  EXPECT_EQ("640", lines[0]);
  EXPECT_EQ("report", lines[1]);
  EXPECT_EQ("status=1", lines[2]);
  EXPECT_EQ("report", lines[3]);
  EXPECT_EQ(expected, without_timestamp(lines[4]) + "\n");
  EXPECT_EQ(1u, lines_of(run.err).size()) << run.err;
}

TEST_F(OutputEndToEnd, AReaderPollingTheFileNeverSeesPartOfAReport) {
  const ProcessOutput run = shell(R"(
    mkdir -p /run/out
    orvane-statistics --format=csv "$@" > /run/out/expected || exit 1
    cp /run/out/expected /run/out/report
    (
      i=0
      while [ $i -lt 20 ]; do
        orvane-statistics --format=csv "$@" --output /run/out/report || echo "write failed"
        i=$((i + 1))
      done
      touch /run/out/done
    ) &
    reads=0
    while [ ! -e /run/out/done ]; do
      cmp -s /run/out/report /run/out/expected || echo "partial read"
      reads=$((reads + 1))
    done
    wait
    echo "reads=$reads"
  )",
                                  DETAIL);
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(1u, lines.size()) << run.out << run.err;
  ASSERT_EQ(0u, lines[0].rfind("reads=", 0)) << run.out;
  EXPECT_GE(std::stoi(lines[0].substr(6)), 20) << "the reader did not read while the runs wrote";
  EXPECT_EQ("", run.err);
}

}  // namespace
}  // namespace kapstats_cli::testing_support
