#include "kapstats_core/replacement_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <utility>

#include "kapstats_core/signal_ending.h"

namespace kapstats_core {
namespace {

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// The temporary file a signal handler removes: its name in the folder `pending_folder` holds. A
// handler may read only what is lock-free and static: the name lives in a fixed buffer, and
// `armed` says when the two name a file to remove. The one piece of process-wide state here,
// since a signal handler has no other way in.
char pending_name[NAME_MAX + 1];
std::atomic<int> pending_folder{-1};
std::atomic<bool> armed{false};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

constexpr std::string_view NAME_LETTERS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int NAME_TRIES = 100;

// A new file of a random name after TEMPORARY_PREFIX in `folder`, created exclusively (never a
// link followed), with its name in `name`; as mkostemp, but relative to the folder's descriptor.
UniqueFd create_temporary(int folder, char (&name)[NAME_MAX + 1]) {
  const std::size_t prefix = std::strlen(TEMPORARY_PREFIX);
  std::memcpy(name, TEMPORARY_PREFIX, prefix);
  for (int attempt = 0; attempt < NAME_TRIES; ++attempt) {
    unsigned char random[6];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
      return UniqueFd();
    }
    for (std::size_t i = 0; i < sizeof random; ++i) {
      name[prefix + i] = NAME_LETTERS[random[i] % NAME_LETTERS.size()];
    }
    name[prefix + sizeof random] = '\0';
    UniqueFd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid() || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

}  // namespace

void remove_pending_temporary() {
  if (armed.load()) ::unlinkat(pending_folder.load(), pending_name, 0);
}

tl::expected<ReplacementFile, std::string> ReplacementFile::create(int folder,
                                                                   const std::string& file_name,
                                                                   const std::string& name,
                                                                   mode_t mode) {
  UniqueFd own_folder(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!own_folder.valid())
    return tl::make_unexpected(reason("cannot create a file beside " + name));
  const EndingSignalsHeld held;
  if (armed.load()) return tl::make_unexpected("already writing a file beside " + name);
  UniqueFd fd = create_temporary(own_folder.get(), pending_name);
  if (!fd.valid()) return tl::make_unexpected(reason("cannot create a file beside " + name));
  pending_folder.store(own_folder.get());
  armed.store(true);
  ReplacementFile file(std::move(own_folder), file_name, name, std::string(pending_name),
                       std::move(fd));
  if (::fchmod(file.fd_.get(), mode) != 0) {
    return tl::make_unexpected(reason("cannot set the mode of a file beside " + name));
  }
  return file;
}

ReplacementFile::ReplacementFile(UniqueFd folder, std::string file_name, std::string name,
                                 std::string temporary, UniqueFd fd)
    : folder_(std::move(folder)),
      file_name_(std::move(file_name)),
      name_(std::move(name)),
      temporary_(std::move(temporary)),
      fd_(std::move(fd)),
      writer_(fd_.get(), name_) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_name_(std::move(other.file_name_)),
      name_(std::move(other.name_)),
      temporary_(std::exchange(other.temporary_, "")),
      fd_(std::move(other.fd_)),
      writer_(std::move(other.writer_)) {}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  fd_.reset();
  if (temporary_.empty()) return;
  const EndingSignalsHeld held;
  ::unlinkat(folder_.get(), temporary_.c_str(), 0);
  temporary_.clear();
  armed.store(false);
}

tl::expected<void, std::string> ReplacementFile::commit() {
  if (temporary_.empty()) return tl::make_unexpected("already written: " + name_);
  if (writer_.flush() && ::fsync(fd_.get()) != 0) writer_.fail("cannot write", errno);
  if (!writer_.failed() && ::close(fd_.release()) != 0) writer_.fail("cannot write", errno);
  if (!writer_.failed()) {
    const EndingSignalsHeld held;
    if (::renameat(folder_.get(), temporary_.c_str(), folder_.get(), file_name_.c_str()) != 0) {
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
  UniqueFd synced(::openat(folder_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (synced.valid()) ::fsync(synced.get());
  return {};
}

}  // namespace kapstats_core
