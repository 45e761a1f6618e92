// Child processes: a short-lived program started by absolute path in a process group of its own,
// its two outputs drained together through pipes under a time limit. Every package that starts a
// program (the helper clients, the reguard status, the test support) goes through here.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_core/unique_fd.h"

namespace kapstats_core {

// The most a child may write on each of its outputs; far above any real answer.
inline constexpr std::size_t CHILD_OUTPUT_CAP_BYTES = 16 * 1024 * 1024;

// What to start and how.
struct ChildSpec {
  std::string program;            // an absolute path, not searched for
  std::vector<std::string> args;  // the arguments after the program's own name
  std::uint64_t timeout_secs = 30;
  bool null_stdin = false;  // /dev/null as standard input instead of the caller's
  // The whole environment of the child ("NAME=value" entries); the caller's when absent.
  std::optional<std::vector<std::string>> environment;
  std::size_t output_cap_bytes = CHILD_OUTPUT_CAP_BYTES;  // per output
};

struct ChildOutput {
  int wait_status = 0;  // as waitpid reports it
  std::string out;      // standard output, as written
  std::string err;      // standard error, as written
};

enum class ChildFailureKind {
  Spawn,          // the program could not be started
  Wait,           // waiting for it failed
  TimedOut,       // it was still running at its time limit, and was killed and reaped
  TooMuchOutput,  // it wrote more than the cap on one output, and was killed and reaped
};

struct ChildFailure {
  ChildFailureKind kind = ChildFailureKind::Spawn;
  int os_code = 0;  // the error number of Spawn and Wait, 0 otherwise
};

// A started child, the leader of its own process group. The destructor kills the whole group
// with SIGKILL and reaps the child if it has not been reaped, so neither the child nor anything
// it started is left behind.
class Child {
 public:
  // Starts `spec.program` with `out_fd` and `err_fd` as its standard output and error and no
  // descriptor above 2. Fails with the error number of the start (ENOENT, EACCES, ...).
  static tl::expected<Child, int> start(const ChildSpec& spec, int out_fd, int err_fd);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // A descriptor that becomes readable when the child ends.
  int end_fd() const { return pidfd_.get(); }
  bool reaped() const { return reaped_; }

  // Waits for the child to end and returns its wait status, or the error number of waitpid.
  tl::expected<int, int> reap();

  // SIGKILL to the whole process group.
  void kill_group() const;

 private:
  Child(pid_t pid, UniqueFd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool reaped_ = false;
};

// Starts the child of `spec` and returns when it has ended and both outputs are read to their
// end. A child still running `timeout_secs` after its start is killed with its process group and
// reaped, and the run fails with TimedOut; one that writes more than `output_cap_bytes` on either
// output is killed the same way and the run fails with TooMuchOutput. When the child ends, what
// is left of its process group (background processes it started) is killed at once, so they
// neither hold its outputs open nor outlive the call; what is in the pipes is still read, up to
// the time limit.
// Each run leaves an INFO record (target kapstats_core::child_process) with its argument vector,
// how it ended and how long it took.
// A process that is a child subreaper (become_subreaper) also ends, after each run, every
// descendant of the child that left its process group (a new session) and came back to it when
// its parent ended.
tl::expected<ChildOutput, ChildFailure> run_child(const ChildSpec& spec);

// Makes this process a child subreaper: a descendant of its children whose parent ends becomes
// its child, so that run_child can end what a helper left in a session of its own. Returns false
// when the kernel refuses.
bool become_subreaper();

// Kills the process group of the child that a run_child call (or a live Child) is running and reaps
// it, then, in a child subreaper, kills and reaps every child this process has, round after round
// as their own children come back, for at most two seconds. Async-signal-safe: for the handler of
// a signal that ends the process (end_cleanly_on_signals), after which nothing may be left.
void end_running_children();

// A wait status in words: "exit status: 3", or "signal: 9 (SIGKILL)" with " (core dumped)" when
// a core was written.
std::string wait_status_text(int wait_status);

}  // namespace kapstats_core
