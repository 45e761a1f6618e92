#include "kapstats_plugins/helper_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unictype.h>
#include <unistd.h>
#include <unistr.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace kapstats_plugins {
namespace {

using Clock = std::chrono::steady_clock;

std::string os_error_text(int code) {
  char buffer[256];
  return std::string(strerror_r(code, buffer, sizeof buffer)) + " (os error " +
         std::to_string(code) + ")";
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Descriptor read_end;
  Descriptor write_end;
};

tl::expected<void, int> open_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return tl::make_unexpected(errno);
  p.read_end.adopt(fds[0]);
  p.write_end.adopt(fds[1]);
  return {};
}

// Starts the child with its outputs on the pipes and no descriptor above 2.
tl::expected<pid_t, int> spawn(const std::string& program, const std::vector<std::string>& args,
                               const Pipe& out, const Pipe& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end.get(), 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return tl::make_unexpected(error);
  return pid;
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

// The running child: its pid, a pidfd that becomes readable when it ends, and its two pipes.
struct Child {
  pid_t pid = 0;
  Descriptor pidfd;
  Descriptor out;
  Descriptor err;
};

void kill_and_reap(Child& child) {
  ::kill(child.pid, SIGKILL);
  int status = 0;
  while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Polls the pipes and the pidfd until the child has ended and both pipes are at their end, or
// the deadline. Drains both pipes together: a child that fills one would otherwise block.
tl::expected<HelperOutput, std::string> supervise(Child& child, const std::string& program,
                                                  std::uint64_t timeout_secs,
                                                  Clock::time_point deadline) {
  HelperOutput output;
  bool ended = false;
  Descriptor* pipes[2] = {&child.out, &child.err};
  std::string* buffers[2] = {&output.stdout_bytes, &output.stderr_bytes};
  while (!ended || child.out.get() >= 0 || child.err.get() >= 0) {
    pollfd polled[3];
    int kinds[3];
    nfds_t count = 0;
    for (int k = 0; k < 2; ++k) {
      if (pipes[k]->get() < 0) continue;
      polled[count] = {pipes[k]->get(), POLLIN, 0};
      kinds[count++] = k;
    }
    if (!ended) {
      polled[count] = {child.pidfd.get(), POLLIN, 0};
      kinds[count++] = 2;
    }
    if (::poll(polled, count, remaining_ms(deadline)) < 0 && errno != EINTR) {
      const std::string failure = "failed to wait for helper: " + std::string(std::strerror(errno));
      if (!ended) kill_and_reap(child);
      return tl::make_unexpected(failure);
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      if (kinds[i] != 2) {
        if (!read_ready(pipes[kinds[i]]->get(), *buffers[kinds[i]])) pipes[kinds[i]]->reset();
        continue;
      }
      if (::waitpid(child.pid, &output.status, 0) < 0) {
        return tl::make_unexpected("failed to wait for helper: " +
                                   std::string(std::strerror(errno)));
      }
      ended = true;
    }
    // The limit is checked after a look at the child, so one that has ended is never killed.
    if (remaining_ms(deadline) > 0) continue;
    if (ended) break;  // its outputs stay open past the limit: keep what was read
    kill_and_reap(child);
    return tl::make_unexpected(program + " timed out after " + std::to_string(timeout_secs) + "s");
  }
  return output;
}

// Unicode white space at the start (or end) of valid UTF-8 `text`, in bytes.
size_t white_space_prefix(const std::string& text) {
  size_t at = 0;
  while (at < text.size()) {
    ucs4_t c = 0;
    const int length =
        u8_mbtouc(&c, reinterpret_cast<const uint8_t*>(text.data()) + at, text.size() - at);
    if (!uc_is_property_white_space(c)) break;
    at += static_cast<size_t>(length);
  }
  return at;
}

std::string trimmed_lossy(const std::string& bytes) {
  // Invalid sequences become U+FFFD.
  std::string text;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  for (size_t at = 0; at < bytes.size();) {
    ucs4_t c = 0;
    const int length = u8_mbtouc(&c, data + at, bytes.size() - at);
    if (c == 0xFFFD) {
      text += "\xEF\xBF\xBD";
    } else {
      text.append(bytes, at, static_cast<size_t>(length));
    }
    at += static_cast<size_t>(length);
  }
  text.erase(0, white_space_prefix(text));
  while (!text.empty()) {
    const uint8_t* end = reinterpret_cast<const uint8_t*>(text.data()) + text.size();
    ucs4_t c = 0;
    const uint8_t* previous = u8_prev(&c, end, reinterpret_cast<const uint8_t*>(text.data()));
    if (previous == nullptr || !uc_is_property_white_space(c)) break;
    text.resize(static_cast<size_t>(previous - reinterpret_cast<const uint8_t*>(text.data())));
  }
  return text;
}

std::string status_in_words(int status) {
  if (WIFEXITED(status)) return "exit status: " + std::to_string(WEXITSTATUS(status));
  const int signal = WTERMSIG(status);
  const char* name = sigabbrev_np(signal);
  std::string words = "signal: " + std::to_string(signal);
  if (name != nullptr) words += " (SIG" + std::string(name) + ")";
  if (WCOREDUMP(status)) words += " (core dumped)";
  return words;
}

}  // namespace

std::string utf8_prefix(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t cut = max_bytes;
  // Continuation bytes are 10xxxxxx: step back to the start of the character cut through.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

tl::expected<HelperOutput, std::string> run_helper(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   std::uint64_t timeout_secs) {
  const Clock::time_point start = Clock::now();
  const Clock::time_point deadline = start + std::chrono::seconds(timeout_secs);
  Pipe out;
  Pipe err;
  if (auto opened = open_pipe(out); !opened) {
    return tl::make_unexpected("failed to spawn " + program + ": " + os_error_text(opened.error()));
  }
  if (auto opened = open_pipe(err); !opened) {
    return tl::make_unexpected("failed to spawn " + program + ": " + os_error_text(opened.error()));
  }
  tl::expected<pid_t, int> pid = spawn(program, args, out, err);
  if (!pid)
    return tl::make_unexpected("failed to spawn " + program + ": " + os_error_text(pid.error()));
  out.write_end.reset();
  err.write_end.reset();
  Child child;
  child.pid = *pid;
  // The child cannot be reaped before we wait for it, so its pid still names it here.
  child.pidfd.adopt(static_cast<int>(::syscall(SYS_pidfd_open, *pid, 0)));
  if (child.pidfd.get() < 0) {
    const std::string failure = "failed to wait for helper: " + std::string(std::strerror(errno));
    kill_and_reap(child);
    return tl::make_unexpected(failure);
  }
  child.out.adopt(out.read_end.release());
  child.err.adopt(err.read_end.release());
  ::fcntl(child.out.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(child.err.get(), F_SETFL, O_NONBLOCK);
  return supervise(child, program, timeout_secs, deadline);
}

tl::expected<std::string, std::string> run_helper_checked(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          std::uint64_t timeout_secs) {
  tl::expected<HelperOutput, std::string> run = run_helper(program, args, timeout_secs);
  if (!run) return tl::make_unexpected(run.error());
  if (!WIFEXITED(run->status) || WEXITSTATUS(run->status) != 0) {
    return tl::make_unexpected(program + " exited with " + status_in_words(run->status) + ": " +
                               utf8_prefix(trimmed_lossy(run->stderr_bytes), STDERR_EXCERPT_BYTES));
  }
  const auto* data = reinterpret_cast<const uint8_t*>(run->stdout_bytes.data());
  if (const uint8_t* invalid = u8_check(data, run->stdout_bytes.size())) {
    return tl::make_unexpected("helper output is not valid UTF-8: invalid byte sequence at index " +
                               std::to_string(invalid - data));
  }
  return std::move(run->stdout_bytes);
}

}  // namespace kapstats_plugins
