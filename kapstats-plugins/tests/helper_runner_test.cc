/*
 * Runs small shell scripts as real child processes and compares the exact output bytes or the
 * exact error text. run_helper gives back the wait status and both streams, while
 * run_helper_checked gives only standard output and turns a bad exit, a signal or invalid UTF-8
 * into an error string. The last argument of both is the time limit in seconds. The fixture
 * supplies a fresh folder per test and script() puts executables into it; some tests also read
 * /proc, so they need Linux.
 */
#include "kapstats_plugins/helper_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kapstats_plugins {
namespace {

// A scratch folder for the scripts a test runs.
class HelperRunner : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep apart the folders of tests that run at the same time.
    folder_ = std::filesystem::temp_directory_path() /
              ("kapstats-helper-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::string script(const std::string& body) {
    const std::string path = (folder_ / ("helper" + std::to_string(++count_))).string();
    // The temporary stream closes the file at the end of this statement. Linux refuses to execute
    // a file still open for writing, so it must not stay open until the run.
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    return path;
  }

  std::filesystem::path folder_;
  int count_ = 0;
};

TEST_F(HelperRunner, AMissingHelperFailsToSpawn) {
  tl::expected<HelperOutput, std::string> run = run_helper("/no/such/helper", {}, 5);
  ASSERT_FALSE(run);
  EXPECT_EQ("failed to spawn /no/such/helper: No such file or directory (os error 2)", run.error());
  // A directory exists but cannot be executed, which gives a spawn error other than "not found".
  const std::string directory = folder_.string();
  EXPECT_EQ("failed to spawn " + directory + ": Permission denied (os error 13)",
            run_helper_checked(directory, {}, 5).error());
}

TEST_F(HelperRunner, ArgumentsAndOutputsAsWritten) {
  // The shell's printf repeats its format for each argument, so the empty argument shows up as
  // nothing between two bars.
  const std::string helper = script("printf '%s|' \"$@\"\necho warn >&2\n");
  tl::expected<HelperOutput, std::string> run = run_helper(helper, {"a b", "", "-5"}, 5);
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(WIFEXITED(run->status));
  EXPECT_EQ(0, WEXITSTATUS(run->status));
  EXPECT_EQ("a b||-5|", run->stdout_bytes);
  EXPECT_EQ("warn\n", run->stderr_bytes);
  EXPECT_EQ("a b||-5|", run_helper_checked(helper, {"a b", "", "-5"}, 5).value());
}

TEST_F(HelperRunner, FailuresOfTheChild) {
  struct Case {
    std::string body;
    std::string suffix;  // after "<path> exited with "
  };
  // The message carries standard error only, trimmed at both ends; "out" from the first script is
  // absent. With nothing on standard error the text ends in ": ". In the kill cases $$ is the
  // shell itself, so the status is a signal instead of an exit code.
  const Case cases[] = {
      {"echo out\necho boom >&2\nexit 3\n", "exit status: 3: boom"},
      {"exit 1\n", "exit status: 1: "},
      {"printf '\\n  spaced out \\n\\n' >&2\nexit 2\n", "exit status: 2: spaced out"},
      {"kill -KILL $$\n", "signal: 9 (SIGKILL): "},
      {"echo dying >&2\nkill -TERM $$\n", "signal: 15 (SIGTERM): dying"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const std::string helper = script(c.body);
    EXPECT_EQ(helper + " exited with " + c.suffix, run_helper_checked(helper, {}, 5).error());
  }
}

TEST_F(HelperRunner, StandardErrorExcerptStopsAtACharacter) {
  std::string accents;
  for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";  // 600 bytes
  // The leading blanks must be trimmed before the cut: if they counted towards the 500 bytes,
  // fewer accents than expected would come back.
  std::ofstream(folder_ / "stderr.txt") << "\n\n a" << accents << "\n";
  const std::string helper = script("cat " + (folder_ / "stderr.txt").string() + " >&2\nexit 4\n");
  // 1 + 2 x 249 = 499 bytes: the 500th byte would split a character.
  EXPECT_EQ(helper + " exited with exit status: 4: a" + accents.substr(0, 498),
            run_helper_checked(helper, {}, 5).error());
  EXPECT_EQ("ab", utf8_prefix("ab\xC3\xA9", 3));
  EXPECT_EQ("ab\xC3\xA9", utf8_prefix("ab\xC3\xA9", 4));
}

TEST_F(HelperRunner, OutputThatIsNotUtf8) {
  // Octal 377 is the byte 0xFF, which cannot occur in UTF-8; index 2 is the position after "ok".
  const std::string helper = script("printf 'ok\\377'\n");
  EXPECT_EQ("helper output is not valid UTF-8: invalid byte sequence at index 2",
            run_helper_checked(helper, {}, 5).error());
  EXPECT_EQ("", run_helper_checked(script("exit 0\n"), {}, 5).value());
}

TEST_F(HelperRunner, LargeOutputsOnBothStreams) {
  // Both streams far exceed a pipe's buffer. A parent that read one stream to its end before the
  // other would block for good, because the child would be stuck writing the stream nobody reads.
  const std::string helper = script(
      "head -c 6000000 /dev/zero | tr '\\0' 'x'\nhead -c 3000000 /dev/zero | tr '\\0' 'y' >&2\n"
      "echo done\n");
  tl::expected<HelperOutput, std::string> run = run_helper(helper, {}, 30);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(6000005u, run->stdout_bytes.size());
  EXPECT_EQ(std::string(6000000, 'x') + "done\n", run->stdout_bytes);
  EXPECT_EQ(std::string(3000000, 'y'), run->stderr_bytes);
}

TEST_F(HelperRunner, AHelperThatWritesWithoutEndIsStoppedAtTheCap) {
  // exec replaces the shell with cat, so the process started is itself the endless writer. Either
  // stream alone reaches the cap.
  for (const char* body : {"exec cat /dev/zero\n", "exec cat /dev/zero >&2\n"}) {
    SCOPED_TRACE(body);
    const std::string helper = script(body);
    EXPECT_EQ(helper + " wrote more than 16 MiB", run_helper(helper, {}, 30).error());
  }
  // Just under the cap, the whole output comes back.
  const std::string helper = script("head -c 16777216 /dev/zero\n");
  // 16777216 is 16 x 1024 x 1024, so output of exactly 16 MiB is accepted.
  EXPECT_EQ(16777216u, run_helper(helper, {}, 30).value().stdout_bytes.size());
}

// The kill and the reaping at the limit are the child runner's (core's tests hold them); the
// helper's failure names its limit.
TEST_F(HelperRunner, AHelperPastItsLimitFailsNamingIt) {
  const std::string helper = script("sleep 30\n");
  tl::expected<HelperOutput, std::string> run = run_helper(helper, {}, 1);
  ASSERT_FALSE(run);
  EXPECT_EQ(helper + " timed out after 1s", run.error());
}

TEST_F(HelperRunner, ABackgroundProcessHoldingThePipesDoesNotHoldTheCall) {
  // The background sleep inherits the shell's output pipes and keeps them open after the shell
  // exits, so waiting for end of file would take 60 seconds.
  const std::string helper = script("sleep 60 &\necho $!\n");
  tl::expected<HelperOutput, std::string> run = run_helper(helper, {}, 1);
  // The call came back with the helper's answer although the background process held the
  // pipes; the background process did not outlive the call.
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(0, WEXITSTATUS(run->status));
  const pid_t background = std::stoi(run->stdout_bytes);
  ASSERT_GT(background, 0);
  int status = 0;
  EXPECT_EQ(-1, ::waitpid(background, &status, WNOHANG));  // never a child of this process
  EXPECT_EQ(ECHILD, errno);
  bool ended = false;
  // Polls for about 5 seconds (100 x 50 ms). A killed process may stay a zombie until its new
  // parent reaps it, so state Z after the command name counts as ended, just like a missing stat
  // file.
  for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(background) + "/stat");
    std::string text;
    ended = !std::getline(stat, text) || text.find(") Z ") != std::string::npos;
    if (!ended) ::usleep(50000);
  }
  EXPECT_TRUE(ended);
}

TEST_F(HelperRunner, TheChildGetsOnlyTheStandardDescriptors) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(inherited, 3);
  // The trailing true keeps ls from being the last command, which some shells run in their own
  // place; ls would then list its own descriptors. It also makes the exit status 0.
  tl::expected<std::string, std::string> listed =
      run_helper_checked("/bin/sh", {"-c", "ls /proc/$$/fd; true"}, 5);  // the shell's own
  ::close(inherited);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ("0\n1\n2\n", *listed);
}

}  // namespace
}  // namespace kapstats_plugins
