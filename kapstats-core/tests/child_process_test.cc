#include "kapstats_core/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kapstats_core/log.h"

namespace kapstats_core {
namespace {

// True once process `pid` has ended: gone, or a zombie waiting for its new parent. Waits at most
// five seconds for a process that was just killed to go.
bool ended_soon(pid_t pid) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return true;
    // The state follows the command name, which is in parentheses.
    const size_t paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// A scratch folder for the scripts a test runs.
class ChildProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("kapstats-child-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  ChildSpec script(const std::string& body, std::uint64_t timeout_secs = 5) {
    const std::string path = (folder_ / ("child" + std::to_string(++count_))).string();
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
    ChildSpec spec;
    spec.program = path;
    spec.timeout_secs = timeout_secs;
    return spec;
  }

  std::filesystem::path folder_;
  int count_ = 0;
};

TEST_F(ChildProcess, OutputsStatusArgumentsAndEnvironment) {
  ChildSpec spec = script("printf '%s|' \"$@\" \"$KAPSTATS_X\"\necho warn >&2\nexit 3\n");
  spec.args = {"a b", ""};
  spec.environment = std::vector<std::string>{"KAPSTATS_X=set"};
  tl::expected<ChildOutput, ChildFailure> run = run_child(spec);
  ASSERT_TRUE(run);
  EXPECT_EQ("a b||set|", run->out);
  EXPECT_EQ("warn\n", run->err);
  ASSERT_TRUE(WIFEXITED(run->wait_status));
  EXPECT_EQ(3, WEXITSTATUS(run->wait_status));
}

TEST_F(ChildProcess, StandardInputAndDescriptors) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // no close-on-exec
  ASSERT_GE(inherited, 3);
  ChildSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", "ls /proc/$$/fd; readlink /proc/$$/fd/0"};  // the shell's own
  spec.null_stdin = true;
  tl::expected<ChildOutput, ChildFailure> run = run_child(spec);
  ::close(inherited);
  ASSERT_TRUE(run);
  EXPECT_EQ("0\n1\n2\n/dev/null\n", run->out);
}

TEST_F(ChildProcess, AProgramThatCannotStart) {
  ChildSpec spec;
  spec.program = "/no/such/program";
  tl::expected<ChildOutput, ChildFailure> run = run_child(spec);
  ASSERT_FALSE(run);
  EXPECT_EQ(ChildFailureKind::Spawn, run.error().kind);
  EXPECT_EQ(ENOENT, run.error().os_code);
}

TEST_F(ChildProcess, AtTheLimitTheWholeGroupIsKilledEvenWhatIgnoresSigterm) {
  const std::filesystem::path pid_file = folder_ / "grandchild";
  tl::expected<ChildOutput, ChildFailure> run =
      run_child(script("trap '' TERM\n(trap '' TERM; exec sleep 30) &\necho $! > " +
                           pid_file.string() + "\nsleep 30\n",
                       1));
  ASSERT_FALSE(run);
  EXPECT_EQ(ChildFailureKind::TimedOut, run.error().kind);
  const pid_t grandchild = std::stoi(file_text(pid_file));
  EXPECT_TRUE(ended_soon(grandchild));
  // The child itself is reaped: no child of this process is left, not even a zombie.
  int status = 0;
  EXPECT_EQ(-1, ::waitpid(-1, &status, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

TEST_F(ChildProcess, WhatAChildLeavesHoldingThePipesEndsWithTheCall) {
  tl::expected<ChildOutput, ChildFailure> run =
      run_child(script("(trap '' TERM; exec sleep 60) &\necho $!\n", 1));
  // The call came back with what was written although the pipes were still held.
  ASSERT_TRUE(run);
  EXPECT_EQ(0, WEXITSTATUS(run->wait_status));
  EXPECT_TRUE(ended_soon(std::stoi(run->out)));
}

// A subreaper's call also ends what the child left in a session of its own, which the group kill
// cannot reach; without the subreaper setting that process lives on.
TEST_F(ChildProcess, ASubreaperEndsWhatAChildLeftInAnotherSession) {
  // The child waits until the process has left its group (it writes its id once in its own
  // session), so that the group kill cannot take it first.
  const std::string left_file = (folder_ / "left").string();
  const ChildSpec spec = script("setsid sh -c 'echo $$ > \"$0\"; exec sleep 300' " + left_file +
                                " </dev/null >/dev/null 2>&1 &\nwhile [ ! -s " + left_file +
                                " ]; do sleep 0.01; done\ncat " + left_file + "\n");
  for (const bool subreaper : {true, false}) {
    SCOPED_TRACE(subreaper ? "subreaper" : "not a subreaper");
    std::filesystem::remove(left_file);
    int pipe_fds[2];
    ASSERT_EQ(0, ::pipe(pipe_fds));
    // The run, in a process of its own, so that the setting stays there.
    const pid_t runner = ::fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
      ::close(pipe_fds[0]);
      if (subreaper && !become_subreaper()) ::_exit(2);
      const tl::expected<ChildOutput, ChildFailure> run = run_child(spec);
      const std::string pid = run ? run->out : "";
      const bool written =
          ::write(pipe_fds[1], pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
      ::_exit(run && written ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    char text[32] = {};
    const ssize_t got = ::read(pipe_fds[0], text, sizeof text - 1);
    ::close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(runner, ::waitpid(runner, &status, 0));
    ASSERT_EQ(0, status);
    ASSERT_GT(got, 0);
    const pid_t left = static_cast<pid_t>(std::stoi(text));
    if (subreaper) {
      EXPECT_TRUE(ended_soon(left));
    } else {
      EXPECT_EQ(0, ::kill(left, 0));  // still running: the case the subreaper is for
      ::kill(left, SIGKILL);
    }
  }
}

TEST_F(ChildProcess, TheDestructorKillsAndReaps) {
  const ChildSpec spec = script("sleep 30\n");
  pid_t pid = 0;
  {
    tl::expected<Child, int> child = Child::start(spec, 1, 2);
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_EQ(pid, ::getpgid(pid));  // the leader of a group of its own
  }
  // Reaped: the pid names no child of this process any more.
  int status = 0;
  EXPECT_EQ(-1, ::waitpid(pid, &status, WNOHANG));
  EXPECT_EQ(ECHILD, errno);
}

}  // namespace
}  // namespace kapstats_core

namespace kapstats_core {
namespace {

// A run on another thread whose records are held says them when they are released, after what
// the main thread said meanwhile, in the order they were made; the main thread's own records are
// never held.
TEST(RunChild, ARunBesideTheMainThreadSaysItsRecordsWhenReleased) {
  std::vector<std::string> records;
  set_log_sink(
      [&records](LogLevel, std::string_view, std::string_view text) { records.emplace_back(text); },
      LogLevel::Info);
  HeldRecords held;
  std::thread beside([&held] {
    const HeldRecords::Holding holding(held);
    ChildSpec first;
    first.program = "/bin/true";
    ChildSpec second;
    second.program = "/bin/false";
    (void)run_child(first);
    (void)run_child(second);
  });
  beside.join();
  log(LogLevel::Info, "test", "the main thread");
  held.release();
  held.release();  // released once: nothing more
  set_log_sink(nullptr);
  ASSERT_EQ(3u, records.size()) << ::testing::PrintToString(records);
  EXPECT_EQ("the main thread", records[0]);
  EXPECT_TRUE(records[1].starts_with(R"(Ran ["/bin/true"]: exit status: 0, )")) << records[1];
  EXPECT_TRUE(records[2].starts_with(R"(Ran ["/bin/false"]: exit status: 1, )")) << records[2];
}

// With a sink installed, every run says what ran, how it ended and how long it took.
TEST(RunChild, EachRunLeavesARecord) {
  std::vector<std::string> records;
  set_log_sink(
      [&records](LogLevel, std::string_view target, std::string_view text) {
        records.push_back(std::string(target) + " " + std::string(text));
      },
      LogLevel::Info);
  ChildSpec exits;
  exits.program = "/bin/sh";
  exits.args = {"-c", "exit 3", "a \"b\""};
  ChildSpec missing;
  missing.program = "/nonexistent/helper";
  missing.args = {"admins"};
  ASSERT_TRUE(run_child(exits));
  ASSERT_FALSE(run_child(missing));
  set_log_sink(nullptr);
  ASSERT_EQ(2u, records.size());
  EXPECT_TRUE(records[0].starts_with(
      R"(kapstats_core::child_process Ran ["/bin/sh", "-c", "exit 3", "a \"b\""]: exit status: 3, )"))
      << records[0];
  EXPECT_TRUE(records[0].ends_with(" ms")) << records[0];
  EXPECT_TRUE(records[1].starts_with(
      R"(kapstats_core::child_process Ran ["/nonexistent/helper", "admins"]: could not start: )"
      "No such file or directory (os error 2), "))
      << records[1];
}

}  // namespace
}  // namespace kapstats_core
