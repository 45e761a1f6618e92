/*
 * Runs a program to its end and hands back what it wrote to standard output and standard error,
 * with its exit status. run_process builds the argument and environment arrays, spawns the child
 * with a pipe on each output, empties both pipes, and only then waits for it. Waiting first could
 * hang, as a child blocked on a full pipe never exits.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace kapstats_cli::testing_support {
namespace {

// An inherited variable that `extra` also names is left out rather than listed twice, which would
// leave the choice between the two values to the child.
std::vector<std::string> merged_environment(const std::vector<std::string>& extra) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool overridden = false;
    for (const std::string& e : extra) overridden |= e.substr(0, e.find('=')) == name;
    if (!overridden) result.push_back(text);
  }
  result.insert(result.end(), extra.begin(), extra.end());
  return result;
}

// The result points into `texts`, which must outlive it unchanged; the closing null ends the
// array, as posix_spawn requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (std::string& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Drains both pipes together so that a child filling one of them never blocks.
void drain(int out_fd, int err_fd, ProcessOutput& output) {
  int fds[2] = {out_fd, err_fd};
  std::string* buffers[2] = {&output.out, &output.err};
  while (fds[0] >= 0 || fds[1] >= 0) {
    pollfd polled[2];
    // Maps a polled slot back to its pipe: once standard output is closed, standard error sits in
    // slot 0 and index[0] is 1.
    int index[2];
    nfds_t count = 0;
    for (int k = 0; k < 2; ++k) {
      if (fds[k] < 0) continue;
      polled[count] = {fds[k], POLLIN, 0};
      index[count++] = k;
    }
    if (::poll(polled, count, -1) < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      // Any event leads to a read, not just POLLIN: a hangup with no data left may come as POLLHUP
      // alone, and the read's 0 then closes the pipe.
      if (polled[i].revents == 0) continue;
      char chunk[65536];
      const ssize_t got = ::read(fds[index[i]], chunk, sizeof chunk);
      if (got > 0) {
        buffers[index[i]]->append(chunk, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[index[i]]);
        fds[index[i]] = -1;
      }
    }
  }
}

}  // namespace

ProcessOutput run_process(const std::vector<std::string>& argv,
                          const std::vector<std::string>& extra_env) {
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec leaves the child only the copies made by dup2 as descriptors 1 and 2.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> args = argv;
  std::vector<std::string> env = merged_environment(extra_env);
  std::vector<char*> arg_pointers = pointers(args);
  std::vector<char*> env_pointers = pointers(env);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, args[0].c_str(), &actions, nullptr, arg_pointers.data(),
                                  env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  ProcessOutput output;
  if (error != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    output.err = std::string("spawn failed: ") + std::strerror(error);
    return output;
  }
  // Reaches end of file only because the parent's own write ends are closed by now.
  drain(out_pipe[0], err_pipe[0], output);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and gives -1.
  output.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

}  // namespace kapstats_cli::testing_support
