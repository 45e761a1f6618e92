#include "kapstats_core/reguard_status.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "kapstats_core/result.h"
#include "kapstats_core/text.h"

extern char** environ;

namespace kapstats_core {
namespace {

struct Captured {
  int wait_status = 0;
  std::string out;
  std::string err;
};

bool exists(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0;
}

// Reads both pipes until each reports end of file. Both are drained in one poll loop: a child
// that fills one pipe while the other is read would block forever.
void drain(int out_fd, int err_fd, Captured& captured) {
  int fds[2] = {out_fd, err_fd};
  std::string* buffers[2] = {&captured.out, &captured.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polled[2];
    int count = 0;
    int index[2];
    for (int k = 0; k < 2; ++k) {
      if (fds[k] < 0) continue;
      polled[count] = {fds[k], POLLIN, 0};
      index[count++] = k;
    }
    if (::poll(polled, static_cast<nfds_t>(count), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      const int k = index[i];
      char chunk[65536];
      ssize_t got = ::read(fds[k], chunk, sizeof chunk);
      if (got > 0) {
        buffers[k]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[k]);
        fds[k] = -1;
      }
    }
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
}

// Runs `path` with `argument`, returning its wait status and both outputs, or the error number
// of a failed start.
tl::expected<Captured, int> run_captured(const char* path, const char* argument) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return tl::make_unexpected(errno);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    int saved = errno;
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    return tl::make_unexpected(saved);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  char* argv[] = {const_cast<char*>(path), const_cast<char*>(argument), nullptr};
  pid_t pid = 0;
  int spawn_error = ::posix_spawn(&pid, path, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawn_error != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return tl::make_unexpected(spawn_error);
  }
  Captured captured;
  drain(out_pipe[0], err_pipe[0], captured);
  while (::waitpid(pid, &captured.wait_status, 0) < 0 && errno == EINTR) {
  }
  return captured;
}

bool succeeded(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

}  // namespace

ReguardStatus reguard_status() {
  struct stat st {};
  if (::stat(RGDCTL_PATH, &st) != 0 || !S_ISREG(st.st_mode)) return {"disabled", {}, {}};
  if (::getuid() != 0) return {"enabled", {}, {}};

  tl::expected<Captured, int> run = run_captured(RGDCTL_PATH, "list");
  if (!run) return {"error", os_error_text(run.error()), {}};
  const std::string out = decode_utf8_lossy(run->out);
  if (out.find("can't connect to socket") != std::string::npos) {
    return {"error",
            "%(util)s is disabled in the system. Please, run \"%(command)s\" to start the service",
            std::map<std::string, std::string>{{"command", "service db_reguard restart"},
                                               {"util", "MySQL reguard"}}};
  }
  const std::string err = decode_utf8_lossy(run->err);
  if (!succeeded(run->wait_status) || !err.empty()) {
    return {"error", "rgdctl error: %(output)s",
            std::map<std::string, std::string>{{"output", std::string(trim_white_space(err))}}};
  }
  return {"enabled", {}, {}};
}

bool reguard_configured() {
  return exists(REGUARD_RUNTIME_CONFIG_PATH) || exists(REGUARD_CONFIG_PATH);
}

}  // namespace kapstats_core
