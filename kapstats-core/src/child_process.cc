#include "kapstats_core/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "kapstats_core/error.h"
#include "kapstats_core/log.h"
#include "kapstats_core/signal_ending.h"
#include "kapstats_core/text.h"

extern char** environ;

namespace kapstats_core {
namespace {

using Clock = std::chrono::steady_clock;

// The process group of the live Child, which a signal handler ends: an atomic, the only way a
// handler may read it. Children are started one at a time.
std::atomic<pid_t> running_group{-1};
static_assert(std::atomic<pid_t>::is_always_lock_free);

// No real limit is longer than a day; larger values would overflow the clock's arithmetic.
constexpr std::uint64_t LONGEST_TIMEOUT_SECS = 86400;

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

tl::expected<Pipe, int> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::make_unexpected(errno);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The file actions and attributes of a start, released on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    attributes_ok_ = ::posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    if (attributes_ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard input from /dev/null when asked, the outputs on `out_fd` and `err_fd`, nothing above
  // 2, and a process group of the child's own. Returns 0 or the first failing call's error.
  int prepare(bool null_stdin, int out_fd, int err_fd) {
    if (!actions_ok_ || !attributes_ok_) return ENOMEM;
    int error = 0;
    if (null_stdin) {
      error = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    }
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, out_fd, 1);
    if (error == 0) error = ::posix_spawn_file_actions_adddup2(&actions_, err_fd, 2);
    if (error == 0) error = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    if (error == 0) error = ::posix_spawnattr_setpgroup(&attributes_, 0);
    // The child starts with no signal blocked, whatever this thread holds while it starts it.
    sigset_t none;
    sigemptyset(&none);
    if (error == 0) error = ::posix_spawnattr_setsigmask(&attributes_, &none);
    if (error == 0) {
      error =
          ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    }
    return error;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actions_ok_ = false;
  bool attributes_ok_ = false;
};

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  result.reserve(texts.size() + 1);
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

// Reads what is ready on `fd` into `buffer`; false at end of file or on a read error.
bool read_ready(int fd, std::string& buffer) {
  char chunk[65536];
  while (true) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      buffer.append(chunk, static_cast<size_t>(got));
      return true;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && errno == EAGAIN;
  }
}

tl::expected<ChildOutput, ChildFailure> fail(ChildFailureKind kind, int code) {
  return tl::make_unexpected(ChildFailure{kind, code});
}

// Polls both pipes and the child's end descriptor until the child has ended and both pipes are
// at their end, or the deadline. Both pipes are drained together: a child that fills one while
// the other is read would block forever.
tl::expected<ChildOutput, ChildFailure> supervise(Child& child, UniqueFd (&pipes)[2],
                                                  Clock::time_point deadline,
                                                  std::size_t output_cap_bytes) {
  ChildOutput output;
  std::string* buffers[2] = {&output.out, &output.err};
  while (!child.reaped() || pipes[0].valid() || pipes[1].valid()) {
    pollfd polled[3];
    int kinds[3];
    nfds_t count = 0;
    for (int k = 0; k < 2; ++k) {
      if (!pipes[k].valid()) continue;
      polled[count] = {pipes[k].get(), POLLIN, 0};
      kinds[count++] = k;
    }
    if (!child.reaped()) {
      polled[count] = {child.end_fd(), POLLIN, 0};
      kinds[count++] = 2;
    }
    if (::poll(polled, count, remaining_ms(deadline)) < 0 && errno != EINTR) {
      return fail(ChildFailureKind::Wait, errno);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      const int kind = kinds[i];
      if (kind != 2) {
        if (!read_ready(pipes[kind].get(), *buffers[kind])) pipes[kind].reset();
        if (buffers[kind]->size() > output_cap_bytes) {
          return fail(ChildFailureKind::TooMuchOutput, 0);
        }
        continue;
      }
      tl::expected<int, int> status = child.reap();
      if (!status) return fail(ChildFailureKind::Wait, status.error());
      output.wait_status = *status;
      // What the child left running is no part of its answer: ended now, it lets go of the pipes.
      child.kill_group();
    }
    // The limit is checked after a look at the child, so one that has ended is never killed.
    if (remaining_ms(deadline) > 0) continue;
    if (child.reaped()) break;  // its outputs stay open past the limit: keep what was read
    return fail(ChildFailureKind::TimedOut, 0);
  }
  return output;
}

}  // namespace

tl::expected<Child, int> Child::start(const ChildSpec& spec, int out_fd, int err_fd) {
  SpawnSetup setup;
  if (const int error = setup.prepare(spec.null_stdin, out_fd, err_fd); error != 0) {
    return tl::make_unexpected(error);
  }
  std::vector<std::string> argv_texts = {spec.program};
  argv_texts.insert(argv_texts.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<std::string> env_texts = spec.environment.value_or(std::vector<std::string>{});
  std::vector<char*> env = pointers(env_texts);
  pid_t pid = 0;
  const EndingSignalsHeld held;
  const int error = ::posix_spawn(&pid, spec.program.c_str(), setup.actions(), setup.attributes(),
                                  argv.data(), spec.environment ? env.data() : environ);
  if (error != 0) return tl::make_unexpected(error);
  running_group.store(pid);
  // The child cannot be reaped before we wait for it, so its pid still names it here.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  Child child(pid, std::move(pidfd));
  if (!child.pidfd_.valid()) return tl::make_unexpected(errno);  // the destructor ends it
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      reaped_(std::exchange(other.reaped_, true)) {}

Child::~Child() {
  if (pid_ <= 0) return;
  kill_group();
  if (!reaped_) reap();
  running_group.store(-1);
}

tl::expected<int, int> Child::reap() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return tl::make_unexpected(errno);
  }
  reaped_ = true;
  return status;
}

void Child::kill_group() const {
  // The group outlives its reaped leader while any member is left, and its id is not reused
  // until then.
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

namespace {

constexpr const char* CHILD_LOG_TARGET = "kapstats_core::child_process";

tl::expected<ChildOutput, ChildFailure> run_child_unlogged(const ChildSpec& spec) {
  const Clock::time_point deadline =
      Clock::now() + std::chrono::seconds(std::min(spec.timeout_secs, LONGEST_TIMEOUT_SECS));
  tl::expected<Pipe, int> out = open_pipe();
  if (!out) return fail(ChildFailureKind::Spawn, out.error());
  tl::expected<Pipe, int> err = open_pipe();
  if (!err) return fail(ChildFailureKind::Spawn, err.error());
  tl::expected<Child, int> child = Child::start(spec, out->write_end.get(), err->write_end.get());
  if (!child) return fail(ChildFailureKind::Spawn, child.error());
  out->write_end.reset();
  err->write_end.reset();
  UniqueFd pipes[2] = {std::move(out->read_end), std::move(err->read_end)};
  for (const UniqueFd& pipe : pipes) ::fcntl(pipe.get(), F_SETFL, O_NONBLOCK);
  return supervise(*child, pipes, deadline, spec.output_cap_bytes);
}

std::string failure_words(const ChildFailure& failure) {
  switch (failure.kind) {
    case ChildFailureKind::Spawn:
      return "could not start: " + os_error_text(failure.os_code);
    case ChildFailureKind::Wait:
      return "could not be waited for: " + os_error_text(failure.os_code);
    case ChildFailureKind::TimedOut:
      return "killed at its time limit";
    case ChildFailureKind::TooMuchOutput:
      return "killed for writing too much";
  }
  return "failed";
}

void log_run(const ChildSpec& spec, const tl::expected<ChildOutput, ChildFailure>& run,
             Clock::time_point start) {
  std::string text = "Ran [" + quote_text(spec.program);
  for (const std::string& arg : spec.args) text += ", " + quote_text(arg);
  text += "]: ";
  text += run ? wait_status_text(run->wait_status) : failure_words(run.error());
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  text += ", " + std::to_string(millis.count()) + " ms";
  log(LogLevel::Info, CHILD_LOG_TARGET, text);
}

// The monotonic clock in milliseconds, async-signal-safe.
std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void sleep_ms(long ms) {
  timespec pause{0, ms * 1000000};
  ::nanosleep(&pause, nullptr);
}

// Kills every child this process's main thread has now and reaps each until `deadline_ms`; the
// number killed. The main thread (the group leader) is where the kernel hands a subreaper's
// adopted processes, and the thread that starts helpers. Only async-signal-safe calls:
// the list is read from /proc with open and read, into a fixed buffer.
int kill_and_reap_children(std::int64_t deadline_ms) {
  char path[64] = "/proc/self/task/";
  char digits[16];
  int length = 0;
  for (auto pid = static_cast<unsigned long>(::getpid()); length == 0 || pid > 0; pid /= 10) {
    digits[length++] = static_cast<char>('0' + pid % 10);
  }
  std::size_t at = std::strlen(path);
  while (length > 0) path[at++] = digits[--length];
  std::memcpy(path + at, "/children", sizeof "/children");
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  ssize_t got = 0;
  while (got < static_cast<ssize_t>(sizeof text) - 1) {
    const ssize_t more = ::read(fd, text + got, sizeof text - 1 - static_cast<std::size_t>(got));
    if (more <= 0) break;
    got += more;
  }
  ::close(fd);
  pid_t pids[512];
  int count = 0;
  long value = -1;
  for (ssize_t i = 0; i <= got && count < 512; ++i) {
    const char c = i < got ? text[i] : ' ';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value * 10) + (c - '0');
    } else if (value > 0) {
      pids[count++] = static_cast<pid_t>(value);
      value = -1;
    }
  }
  for (int i = 0; i < count; ++i) ::kill(pids[i], SIGKILL);
  for (int i = 0; i < count; ++i) {
    while (::waitpid(pids[i], nullptr, WNOHANG) == 0 && monotonic_ms() < deadline_ms) sleep_ms(5);
  }
  return count;
}

// The longest wait for what a run left behind to end after SIGKILL.
constexpr std::int64_t ADOPTED_END_LIMIT_MS = 2000;

// As a subreaper, after a run every child this process has is something the run left behind
// (runs happen one at a time and nothing else starts children): each is killed and reaped. Its
// own children come back in turn, so this repeats, a bounded number of times.
void end_adopted_descendants() {
  int subreaper = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) != 0 || subreaper == 0) return;
  const std::int64_t deadline_ms = monotonic_ms() + ADOPTED_END_LIMIT_MS;
  for (int round = 0; round < 16; ++round) {
    const int ended = kill_and_reap_children(deadline_ms);
    if (ended == 0) return;
    log(LogLevel::Info, CHILD_LOG_TARGET,
        "Ended " + std::to_string(ended) + " process(es) a helper left in another session");
  }
}

}  // namespace

bool become_subreaper() { return ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; }

void end_running_children() {
  const std::int64_t deadline_ms = monotonic_ms() + ADOPTED_END_LIMIT_MS;
  const pid_t group = running_group.load();
  if (group > 0) {
    ::kill(-group, SIGKILL);
    // The leader, if not reaped yet: once it is, its children in other sessions are this
    // process's. SIGKILL ends it without its help.
    while (::waitpid(group, nullptr, WNOHANG) == 0 && monotonic_ms() < deadline_ms) sleep_ms(5);
  }
  int subreaper = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &subreaper) != 0 || subreaper == 0) return;
  // Members of the group may still be ending; what they started in other sessions comes back as
  // they end.
  for (int round = 0; round < 64 && monotonic_ms() < deadline_ms; ++round) {
    const bool group_left = group > 0 && ::kill(-group, 0) == 0;
    if (kill_and_reap_children(deadline_ms) == 0 && !group_left) return;
    if (group_left) sleep_ms(5);
  }
}

tl::expected<ChildOutput, ChildFailure> run_child(const ChildSpec& spec) {
  const Clock::time_point start = Clock::now();
  tl::expected<ChildOutput, ChildFailure> run = run_child_unlogged(spec);
  end_adopted_descendants();
  if (log_enabled(LogLevel::Info)) log_run(spec, run, start);
  return run;
}

std::string wait_status_text(int wait_status) {
  if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
  const int signal = WTERMSIG(wait_status);
  const char* name = sigabbrev_np(signal);
  std::string words = "signal: " + std::to_string(signal);
  if (name != nullptr) words += " (SIG" + std::string(name) + ")";
  if (WCOREDUMP(wait_status)) words += " (core dumped)";
  return words;
}

}  // namespace kapstats_core
