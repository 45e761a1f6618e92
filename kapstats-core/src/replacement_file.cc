#include "kapstats_core/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kapstats_core/files.h"

namespace kapstats_core {
namespace {

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// The temporary file a signal handler removes. A handler may read only what is lock-free and
// static: the path lives in a fixed buffer, and `armed` says when it holds a file to remove.
// The one piece of process-wide state here, since a signal handler has no other way in.
char pending_path[PATH_MAX + 1];
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int CLEANUP_SIGNALS[] = {SIGTERM, SIGINT, SIGHUP};

void on_signal(int signal_number) {
  if (armed.load()) ::unlink(pending_path);
  // The handler was reset on entry (SA_RESETHAND): once it returns, the signal pending again ends
  // the process as if it had never been caught.
  ::raise(signal_number);
}

// Blocks the cleanup signals on this thread while it lives: the file and the path that names it
// come into being together.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : CLEANUP_SIGNALS) sigaddset(&set, s);
    ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

void remove_temporary_on_signals() {
  struct sigaction action {};
  action.sa_handler = &on_signal;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int s : CLEANUP_SIGNALS) {
    // A signal the process was started ignoring (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

tl::expected<ReplacementFile, std::string> ReplacementFile::create(const std::string& path,
                                                                   const std::string& name,
                                                                   mode_t mode) {
  const std::string pattern = parent_folder(path) + "/" + TEMPORARY_PREFIX + "XXXXXX";
  if (pattern.size() > PATH_MAX) {
    errno = ENAMETOOLONG;
    return tl::make_unexpected(reason("cannot create a file beside " + name));
  }
  const SignalsHeld held;
  if (armed.load()) return tl::make_unexpected("already writing a file beside " + name);
  std::memcpy(pending_path, pattern.c_str(), pattern.size() + 1);
  UniqueFd fd(::mkostemp(pending_path, O_CLOEXEC));
  if (!fd.valid()) return tl::make_unexpected(reason("cannot create a file beside " + name));
  armed.store(true);
  ReplacementFile file(path, name, std::string(pending_path), std::move(fd));
  if (::fchmod(file.fd_.get(), mode) != 0) {
    return tl::make_unexpected(reason("cannot set the mode of a file beside " + name));
  }
  return file;
}

ReplacementFile::ReplacementFile(std::string path, std::string name, std::string temporary,
                                 UniqueFd fd)
    : path_(std::move(path)),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)),
      writer_(fd_.get(), name_) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, "")),
      fd_(std::move(other.fd_)),
      writer_(std::move(other.writer_)) {}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  fd_.reset();
  if (temporary_.empty()) return;
  const SignalsHeld held;
  ::unlink(temporary_.c_str());
  temporary_.clear();
  armed.store(false);
}

tl::expected<void, std::string> ReplacementFile::commit() {
  if (temporary_.empty()) return tl::make_unexpected("already written: " + name_);
  if (writer_.flush() && ::fsync(fd_.get()) != 0) writer_.fail("cannot write", errno);
  if (!writer_.failed() && ::close(fd_.release()) != 0) writer_.fail("cannot write", errno);
  if (!writer_.failed()) {
    const SignalsHeld held;
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
      writer_.fail("cannot replace", errno);
    } else {
      temporary_.clear();
      armed.store(false);
    }
  }
  if (writer_.failed()) {
    discard();
    return tl::make_unexpected(writer_.failure());
  }
  // The rename lasts once the folder is synced; a folder that cannot be synced still holds it.
  UniqueFd folder(::open(parent_folder(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

}  // namespace kapstats_core
