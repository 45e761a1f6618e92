// The bash completion, called as bash calls it: COMP_WORDS and COMP_CWORD set, the function run,
// COMPREPLY read. No interactive shell and no bash-completion package are needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>

#include "kapstats_core/child_process.h"

namespace kapstats_cli {
namespace {

constexpr const char* COMPLETION = KAPSTATS_SOURCE_DIR "/completions/orvane-statistics.bash";

// The replies for the command line `words` (as bash splits it), completing the last word; with
// `path`, the PATH the completion's commands are found in.
std::vector<std::string> complete(const std::vector<std::string>& words,
                                  const std::string& path = "") {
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
  if (!path.empty()) spec.environment = std::vector<std::string>{"PATH=" + path};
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
      {{"--ti"}, {"--time-unit"}},
      {{"-j", "--fo"}, {"--for-reseller", "--format"}},
      {{"--ou"}, {"--output"}},
  };
  expect_replies(cases);
}

// --id offers the accounts' user ids from the password database (getent passwd), those of 1000
// and above but the overflow id, without running the program.
TEST(BashCompletion, OffersTheAccountsIdsForId) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                       ("kapstats-completion-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    std::ofstream getent(folder / "getent");
    getent << "#!/bin/sh\n[ \"$1\" = passwd ] || exit 2\n"
              "printf '%s\\n' 'root:x:0:0::/root:/bin/bash' 'daemon:x:1:1::/:/bin/false' "
              "'alice:x:1001:1001::/home/alice:/bin/bash' 'bob:x:1002:1002::/home/bob:/bin/sh' "
              "'carol:x:2001:2001::/home/carol:/bin/sh' 'nobody:x:65534:65534::/:/bin/false'\n";
  }
  std::filesystem::permissions(folder / "getent", std::filesystem::perms::owner_all);
  const std::string path = folder.string() + ":/usr/bin:/bin";
  EXPECT_EQ((std::vector<std::string>{"1001", "1002", "2001"}),
            complete({"orvane-statistics", "--id", ""}, path));
  EXPECT_EQ((std::vector<std::string>{"1001", "1002"}),
            complete({"orvane-statistics", "--format", "csv", "--id", "10"}, path));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kapstats_cli
