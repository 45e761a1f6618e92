// --output through the real binary: the file is replaced only by a whole report, whatever fails
// and whoever reads it meanwhile.
#include <gtest/gtest.h>

#include "fixture_end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

using Args = std::vector<std::string>;

// A detail of every column at one-minute buckets.
const Args EVERY_COLUMN_DETAIL =
    THREE_HOURS + Args{"--id", "71001", "--time-unit", "1m", "--show", "all"};

class OutputEndToEnd : public FixtureEndToEnd {
 protected:
  // Runs the shell `script` as root in the sandbox, the report's options as "$@".
  ProcessOutput shell(const std::string& script, const Args& options) {
    // The `sh` after the script becomes $0. Without it the first option would be taken as $0 and
    // be missing from "$@".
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
    const ProcessOutput run = shell(script, Args{format} + EVERY_COLUMN_DETAIL);
    EXPECT_EQ("status=1\nthe old report\nfiller\nreport\n", run.out);
    EXPECT_EQ("orvane-statistics: cannot write \"/run/small/report\": No space left on device\n",
              run.err);
  }
}

TEST_F(OutputEndToEnd, TheFileHoldsWhatStandardOutputWouldAndAFailedRunLeavesIt) {
  const std::string expected = report(EVERY_COLUMN_DETAIL);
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
                                  EVERY_COLUMN_DETAIL);
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(5u, lines.size()) << run.out << run.err;
  EXPECT_EQ("640", lines[0]);
  EXPECT_EQ("report", lines[1]);
  EXPECT_EQ("status=1", lines[2]);
  EXPECT_EQ("report", lines[3]);
  EXPECT_EQ(expected, without_timestamp(lines[4]) + "\n");
  EXPECT_EQ(1u, lines_of(run.err).size()) << run.err;
}

// Every kind of --output target, as root, with what each gives: the status, what standard output
// and standard error carry, and what the target is afterwards. /dev is a private copy: what a
// target does to it cannot reach the machine.
TEST_F(OutputEndToEnd, EachKindOfTargetGivesWhatItShould) {
  const ProcessOutput run = shell(R"sh(
    mount -t tmpfs -o mode=755 tmpfs /dev && mknod -m 666 /dev/null c 1 3 &&
      mknod -m 666 /dev/full c 1 7 && ln -s /proc/self/fd/1 /dev/stdout &&
      ln -s /proc/self/fd/2 /dev/stderr && ln -s /proc/self/fd /dev/fd || exit 99
    mkdir -p /run/out && cd /run/out || exit 98
    # A report read without its time of writing.
    report_of() { sed 's/"timestamp":[0-9]*/"timestamp":0/' "$@"; }
    orvane-statistics -j "$@" | report_of > expected || exit 97
    report_options="$*"
    # A line per target: the status, standard output (the report, or nothing), standard error,
    # what the target is afterwards, and what it holds: the report, what it held before, or "-"
    # where it is no regular file.
    try() {
      target=$1
      held_before=
      if [ -f "$target" ] && [ ! -L "$target" ]; then held_before=$(cat "$target"); fi
      # The report's options have no blanks.
      orvane-statistics -j $report_options --output "$target" > out 2> err
      status=$?
      if report_of out | cmp -s - expected; then out=report; elif [ -s out ]; then out=other;
      else out=nothing; fi
      if [ -L "$target" ]; then kind=link; elif [ -c "$target" ]; then kind=device;
      elif [ -p "$target" ]; then kind=fifo; elif [ -d "$target" ]; then kind=folder;
      elif [ -f "$target" ]; then kind="file $(stat -c %a "$target")"; else kind=none; fi
      held=-
      if [ -f "$target" ] && [ ! -L "$target" ]; then
        if report_of "$target" | cmp -s - expected; then held=report;
        elif [ "$(cat "$target")" = "$held_before" ]; then held=unchanged; else held=other; fi
      fi
      printf '%s|%s|%s|%s|%s|%s\n' "$target" "$status" "$out" "$(cat err)" "$kind" "$held"
    }
    printf 'old' > private && chmod 600 private
    try private
    try fresh
    printf 'old' > target && ln -s target link
    try link
    cat target && echo " is still in the link's old target"
    # A link is replaced, whatever it points to: a FIFO with a reader, a device, a folder.
    mkfifo linked-fifo && ln -s linked-fifo link-to-fifo
    (timeout 60 cat linked-fifo > from-linked-fifo) & reader=$!
    sleep 0.2
    try link-to-fifo
    # The reader still waits for a writer: this one ends it (and gives up rather than wait for
    # ever, should the reader be gone).
    timeout 30 sh -c "printf 'nothing else' > linked-fifo"
    wait $reader
    echo "the linked FIFO's reader got: $(cat from-linked-fifo)"
    ln -s /dev/null link-to-device
    try link-to-device
    mkdir linked-folder && ln -s linked-folder link-to-folder
    try link-to-folder
    ls -A linked-folder | wc -l | sed 's/^/files in the linked folder: /'
    try /dev/fd/1
    try /proc/self/fd/1
    try /dev/null
    try /dev/full
    try /dev/stdout
    try -
    mkfifo fifo
    try fifo
    mkfifo read-fifo
    cat read-fifo > from-fifo & reader=$!
    sleep 0.2
    try read-fifo
    wait $reader
    report_of from-fifo | cmp -s - expected && echo "the FIFO's reader got the report"
    mkdir folder
    try folder
    long=$(printf 'r%.0s' $(seq 255)) && printf 'old' > "$long"
    try "$long"
    try /var/kap/kapstats2.db
    try /etc/sysconfig/kapstats2
    ls -A /run/out | grep -c '^\.kapstats-report-' | sed 's/^/temporary files left: /'
  )sh",
                                  EVERY_COLUMN_DETAIL);
  const std::string long_name(255, 'r');
  const std::vector<std::string> expected = {
      "private|0|nothing||file 600|report",
      "fresh|0|nothing||file 644|report",
      "link|0|nothing||file 644|report",
      "old is still in the link's old target",
      "link-to-fifo|0|nothing||file 644|report",
      "the linked FIFO's reader got: nothing else",
      "link-to-device|0|nothing||file 644|report",
      "link-to-folder|0|nothing||file 644|report",
      "files in the linked folder: 0",
      "/dev/fd/1|0|report||link|-",
      "/proc/self/fd/1|0|report||link|-",
      "/dev/null|0|nothing||device|-",
      "/dev/full|1|nothing|orvane-statistics: cannot write \"/dev/full\": No space left on "
      "device|device|-",
      "/dev/stdout|0|report||link|-",
      "-|0|report||none|-",
      "fifo|1|nothing|orvane-statistics: cannot write \"fifo\": no process reads the FIFO|fifo|-",
      "read-fifo|0|nothing||fifo|-",
      "the FIFO's reader got the report",
      "folder|1|nothing|orvane-statistics: cannot write \"folder\": Is a directory|folder|-",
      long_name + "|0|nothing||file 644|report",
      "/var/kap/kapstats2.db|1|nothing|orvane-statistics: will not write "
      "\"/var/kap/kapstats2.db\": it is the statistics database|file 644|unchanged",
      "/etc/sysconfig/kapstats2|1|nothing|orvane-statistics: will not write "
      "\"/etc/sysconfig/kapstats2\": it is the statistics configuration|file 644|unchanged",
      "temporary files left: 0",
  };
  EXPECT_EQ(expected, lines_of(run.out)) << run.err;
}

// Standard output that cannot take the report: every format ends with status 1 and one line on
// standard error, never with a report cut short and status 0.
TEST_F(OutputEndToEnd, AReportThatCannotReachStandardOutputIsAFailure) {
  const ProcessOutput run = shell(R"sh(
    mkdir -p /run/small && mount -t tmpfs -o size=16k tmpfs /run/small || exit 99
    # Every page taken: no room for a report.
    head -c 16384 /dev/zero > /run/small/filler
    for format in -j --format=table --format=csv --format=tsv --format=svg \
        --format=openmetrics; do
      orvane-statistics $format "$@" > /dev/full 2> err; echo "$format full: $? $(cat err)"
      rm -f /run/small/out
      orvane-statistics $format "$@" > /run/small/out 2> err; echo "$format tmpfs: $? $(cat err)"
      orvane-statistics $format "$@" >&- 2> err; echo "$format closed: $? $(cat err)"
    done
  )sh",
                                  EVERY_COLUMN_DETAIL);
  std::vector<std::string> expected;
  for (const char* format : {"-j", "--format=table", "--format=csv", "--format=tsv", "--format=svg",
                             "--format=openmetrics"}) {
    const std::string full =
        "1 orvane-statistics: cannot write standard output: No space left on device";
    expected.push_back(std::string(format) + " full: " + full);
    expected.push_back(std::string(format) + " tmpfs: " + full);
    expected.push_back(std::string(format) +
                       " closed: 1 orvane-statistics: cannot write standard output: Bad file "
                       "descriptor");
  }
  EXPECT_EQ(expected, lines_of(run.out)) << run.err;
}

// A run ended by a signal leaves no temporary file and the FILE as it was, and ends by that
// signal; the temporary file is made only once the report is ready to be written.
TEST_F(OutputEndToEnd, ASignalMidRunLeavesTheFileAsItWas) {
  // The helper sleeps for two seconds before it answers, so a signal sent after half a second
  // arrives while the run is still gathering data. Shortening this sleep towards 0.5 would let
  // runs finish before the signal.
  sandbox().place_script(PANELINK_HELPER,
                         panel_helper_body(sandbox().scratch() + "/calls", "[]", "[]",
                                           R"({"users":[],"unresolved":[]})", "sleep 2; "));
  // `env` replaces itself with the program, so `$!` is the process id of the report run and the
  // signal reaches it directly. The listing is joined with blanks, which is why each expected line
  // ends with one.
  const ProcessOutput run = shell(R"sh(
    mkdir -p /run/out && printf 'old' > /run/out/report
    for signal in TERM INT HUP; do
      # A job in the background starts ignoring SIGINT, unless told otherwise.
      env --default-signal=INT orvane-statistics -j "$@" --output /run/out/report &
      program=$!
      # The run waits for the panel's helper.
      sleep 0.5
      kill -$signal $program
      wait $program
      echo "$signal: status $? $(cat /run/out/report) $(ls -A /run/out | tr '\n' ' ')"
    done
  )sh",
                                  THREE_HOURS + Args{"--show", "cpu"});
  // The shell reports a death by signal as 128 plus its number: TERM is 15 and gives 143, INT is 2
  // and gives 130, HUP is 1 and gives 129. A listing of `report` alone means no temporary file
  // remained.
  EXPECT_EQ((std::vector<std::string>{"TERM: status 143 old report ", "INT: status 130 old report ",
                                      "HUP: status 129 old report "}),
            lines_of(run.out))
      << run.err;
  // A signal the caller ignores (nohup) is not taken up: the run ends with its report.
  const ProcessOutput ignored = shell(R"sh(
    printf 'old' > /run/out-ignored
    nohup orvane-statistics -j "$@" --output /run/out-ignored > /dev/null 2>&1 &
    program=$!
    sleep 0.5
    kill -HUP $program
    wait $program
    echo "status $? $(head -c 10 /run/out-ignored)"
  )sh",
                                      THREE_HOURS + Args{"--show", "cpu"});
  // The first ten bytes of a JSON report are `{"result":`, so they show that `old` was replaced.
  // Status 0 instead of 129 shows that the hangup did not end the run.
  EXPECT_EQ("status 0 {\"result\":\n", ignored.out) << ignored.err;
}

// FILE's folder is looked up once, before the run: a folder of the path swapped for a link while
// the run waits on a helper (as a user who may change the folder could do to root's run) changes
// nothing the run writes. The report goes to the folder that was checked, wherever it now is, and
// the link's target (a file that must not be written) is left as it was; so at each depth, and
// for FILE itself.
TEST_F(OutputEndToEnd, AFolderSwappedForALinkMidRunIsNotFollowed) {
  const std::string calls = sandbox().scratch() + "/calls";
  sandbox().place_script(
      PANELINK_HELPER,
      panel_helper_body(calls, "[]", "[]", R"({"users":[],"unresolved":[]})", "sleep 1; "));
  const ProcessOutput run = shell(R"sh(
    calls=$1 && shift
    report_of() { sed 's/"timestamp":[0-9]*/"timestamp":0/' "$@"; }
    orvane-statistics -j "$@" | report_of > /run/expected || exit 97
    for depth in 1 2 file; do
      rm -rf /run/swap /run/precious
      mkdir -p /run/swap/a/b /run/precious/b
      printf 'precious' > /run/precious/report && printf 'precious' > /run/precious/b/report
      rm -f "$calls"
      orvane-statistics -j "$@" --output /run/swap/a/b/report &
      program=$!
      # The output was opened before the queries; the run now waits on the panel's helper for
      # the accounts' data (the feature probe before the options is no sign of it).
      until grep -qs user-info-sys "$calls"; do sleep 0.05; done
      case $depth in
        1) mv /run/swap/a /run/swap/moved && ln -s /run/precious /run/swap/a
           checked=/run/swap/moved/b ;;
        2) mv /run/swap/a/b /run/swap/a/moved && ln -s /run/precious/b /run/swap/a/b
           checked=/run/swap/a/moved ;;
        file) ln -s /run/precious/report /run/swap/a/b/report
           checked=/run/swap/a/b ;;
      esac
      wait $program
      status=$?
      if report_of "$checked/report" | cmp -s - /run/expected; then where="the folder checked";
      else where="nowhere"; fi
      echo "$depth: status $status, report in $where,"         "$(cat /run/precious/report) $(cat /run/precious/b/report),"         "$(ls -A "$checked" /run/precious /run/precious/b | grep -c kapstats-report) temporary"
    done
  )sh",
                                  Args{calls} + THREE_HOURS + Args{"--show", "cpu"});
  EXPECT_EQ((std::vector<std::string>{
                "1: status 0, report in the folder checked, precious precious, 0 temporary",
                "2: status 0, report in the folder checked, precious precious, 0 temporary",
                "file: status 0, report in the folder checked, precious precious, 0 temporary"}),
            lines_of(run.out))
      << run.err;
}

// A signal that ends the run while a helper hangs ends the helper too: its process group and what
// it started in a session of its own, none of which is left running without its time limit.
TEST_F(OutputEndToEnd, ASignalDuringAHungHelperEndsTheHelperToo) {
  const std::string pids = sandbox().scratch() + "/helper-pids";
  // The helper starts a child in its group and one in a session of its own, then hangs.
  sandbox().place_script(
      PANELINK_HELPER,
      panel_helper_body(
          sandbox().scratch() + "/calls", "[]", "[]", R"({"users":[],"unresolved":[]})",
          "sleep 300 & setsid sleep 300 & echo \"$$ $!\" > " + pids + "; sleep 300; "));
  const ProcessOutput run = shell(R"sh(
    pids=$1 && shift
    for signal in TERM INT HUP; do
      rm -f "$pids"
      env --default-signal=INT orvane-statistics -j "$@" > /dev/null &
      program=$!
      while [ ! -s "$pids" ]; do sleep 0.05; done
      sleep 0.1
      kill -$signal $program
      wait $program
      status=$?
      read helper session_child < "$pids"
      left=0
      kill -0 -- -"$helper" 2> /dev/null && left=$((left + 1))
      kill -0 "$session_child" 2> /dev/null && left=$((left + 1))
      echo "$signal: status $status, $left left"
    done
  )sh",
                                  Args{pids} + THREE_HOURS + Args{"--show", "cpu"});
  EXPECT_EQ((std::vector<std::string>{"TERM: status 143, 0 left", "INT: status 130, 0 left",
                                      "HUP: status 129, 0 left"}),
            lines_of(run.out))
      << run.err;
}

// Only a report replaces the file: a JSON run that fails or is denied prints its document on
// standard output, leaves the file as it was and ends with status 1, so that a cron job's
// "|| alert" fires; without --output the document's own rules stand (status 0).
TEST_F(OutputEndToEnd, OnlyAReportReplacesTheFile) {
  const ProcessOutput run = shell(R"sh(
    mkdir -p /run/out && printf 'the last good report\n' > /run/out/report
    # The database is gone: a failure.
    mv /var/kap/kapstats2.db /var/kap/moved.db
    printf 'db_type = sqlite\ndb_path = /var/kap/none/kapstats2.db\n' > /etc/sysconfig/kapstats2
    orvane-statistics -j "$@" --output /run/out/report > out; echo "failure: $? $(head -c 40 out)"
    orvane-statistics -j "$@" > out; echo "without --output: $? $(head -c 40 out)"
    # Outside the host's user namespace: a denial.
    unshare --user --map-root-user orvane-statistics -j "$@" --output /run/out/report > out
    echo "denial: $? $(head -c 40 out)"
    cat /run/out/report
  )sh",
                                  EVERY_COLUMN_DETAIL);
  EXPECT_EQ((std::vector<std::string>{
                "failure: 1 {\"result\":\"Failed to connect to database",
                "without --output: 0 {\"result\":\"Failed to connect to database",
                "denial: 1 {\"result\":\"Permission denied\",\"timestamp", "the last good report"}),
            lines_of(run.out))
      << run.err;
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
                                  EVERY_COLUMN_DETAIL);
  const std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(1u, lines.size()) << run.out << run.err;
  ASSERT_EQ(0u, lines[0].rfind("reads=", 0)) << run.out;
  EXPECT_GE(std::stoi(lines[0].substr(6)), 20) << "the reader did not read while the runs wrote";
  EXPECT_EQ("", run.err);
}

}  // namespace
}  // namespace kapstats_cli::testing_support
