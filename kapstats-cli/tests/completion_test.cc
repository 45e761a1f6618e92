// The bash completion, called as bash calls it: COMP_WORDS and COMP_CWORD set, the function run,
// COMPREPLY read. No interactive shell and no bash-completion package are needed.
#include <gtest/gtest.h>

#include <span>

#include "kapstats_core/child_process.h"

namespace kapstats_cli {
namespace {

constexpr const char* COMPLETION = KAPSTATS_SOURCE_DIR "/completions/orvane-statistics.bash";

// The replies for the command line `words` (as bash splits it), completing the last word.
std::vector<std::string> complete(const std::vector<std::string>& words) {
  kapstats_core::ChildSpec spec;
  spec.program = "/bin/bash";
  spec.args = {"--norc", "--noprofile", "-c",
               "source \"$0\" || exit 9\n"
               "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1))\n"
               "COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}\n"
               "_orvane_statistics\n"
               "printf '%s\\n' \"${COMPREPLY[@]}\"",
               COMPLETION};
  spec.args.insert(spec.args.end(), words.begin(), words.end());
  spec.null_stdin = true;
  const auto run = kapstats_core::run_child(spec);
  EXPECT_TRUE(run && run->wait_status == 0 && run->err.empty())
      << (run ? run->err : std::string("did not run"));
  std::vector<std::string> replies;
  if (!run) return replies;
  std::istringstream lines(run->out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) replies.push_back(line);
  }
  return replies;
}

// The words after the program's name, and the replies for the last of them.
struct Case {
  std::vector<std::string> words;
  std::vector<std::string> replies;
};

void expect_replies(std::span<const Case> cases) {
  for (const Case& c : cases) {
    std::vector<std::string> words = {"orvane-statistics"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    SCOPED_TRACE(::testing::PrintToString(words));
    EXPECT_EQ(c.replies, complete(words));
  }
}

TEST(BashCompletion, CompletesColumnsAfterTheLastComma) {
  const Case cases[] = {
      {{"--show", "cpu,i"}, {"cpu,io", "cpu,iops"}},
      {{"--show", "cpu,io,my"}, {"cpu,io,mysql"}},
      {{"--show", "p"}, {"pmem"}},
      {{"-j", "--show", ""}, {"cpu", "ep", "vmem", "pmem", "nproc", "io", "iops", "mysql", "all"}},
      // --show=cpu,i: bash splits at "=".
      {{"--show", "=", "cpu,i"}, {"cpu,io", "cpu,iops"}},
      {{"--show", "cpu,x"}, {}},
      // A column already chosen is not offered again, nor "all" beside others.
      {{"--show", "cpu,io,"},
       {"cpu,io,ep", "cpu,io,vmem", "cpu,io,pmem", "cpu,io,nproc", "cpu,io,iops", "cpu,io,mysql"}},
      {{"--show", "cpu,a"}, {}},
  };
  expect_replies(cases);
}

TEST(BashCompletion, CompletesTheVocabulariesAndOptions) {
  const Case cases[] = {
      {{"--order-by", "cpu"}, {"cpu", "cpu_faults", "cpu_peak"}},
      {{"-o", "any"}, {"any_faults"}},
      {{"--by-fault", "i"}, {"io", "iops"}},
      {{"--by-usage", "mysql_"}, {"mysql_cpu", "mysql_io"}},
      {{"--time-unit", "d"}, {"dynamic"}},
      {{"--period", "t"}, {"today"}},
      {{"--format", ""}, {"table", "csv", "tsv", "svg", "openmetrics"}},
      {{"--for-reseller", "roo"}, {"root"}},
      {{"--id", ""}, {}},
      {{"--ti"}, {"--time-unit"}},
      {{"-j", "--fo"}, {"--for-reseller", "--format"}},
      {{"--ou"}, {"--output"}},
  };
  expect_replies(cases);
}

}  // namespace
}  // namespace kapstats_cli
