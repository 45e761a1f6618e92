#include "kapstats_core/replacement_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace kapstats_core {
namespace {

// What is buffered before it is written.
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

std::string reason(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

tl::expected<ReplacementFile, std::string> ReplacementFile::create(const std::string& path) {
  if (path.empty() || path.back() == '/') {
    return tl::make_unexpected("not a file name: " + path);
  }
  std::string pattern = path + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
  if (!fd.valid()) return tl::make_unexpected(reason("cannot create a file beside " + path));
  ReplacementFile file(path, std::string(name.data()), std::move(fd));
  if (::fchmod(file.fd_.get(), 0644 & ~process_umask()) != 0) {
    return tl::make_unexpected(reason("cannot set the mode of " + file.temporary_));
  }
  return file;
}

ReplacementFile::ReplacementFile(std::string path, std::string temporary, UniqueFd fd)
    : path_(std::move(path)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::exchange(other.temporary_, "")),
      fd_(std::move(other.fd_)),
      buffer_(std::move(other.buffer_)),
      failure_(std::move(other.failure_)) {}

ReplacementFile::~ReplacementFile() { discard(); }

void ReplacementFile::discard() {
  fd_.reset();
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

void ReplacementFile::write(std::string_view text) {
  if (!failure_.empty()) return;
  buffer_.append(text);
  if (buffer_.size() >= BUFFER_BYTES) flush();
}

bool ReplacementFile::flush() {
  std::size_t done = 0;
  while (failure_.empty() && done < buffer_.size()) {
    const ssize_t written = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno != EINTR) {
      failure_ = reason("cannot write " + path_);
    }
  }
  buffer_.clear();
  return failure_.empty();
}

tl::expected<void, std::string> ReplacementFile::commit() {
  if (temporary_.empty()) return tl::make_unexpected("already written: " + path_);
  if (flush() && ::fsync(fd_.get()) != 0) failure_ = reason("cannot write " + path_);
  if (failure_.empty() && ::close(fd_.release()) != 0) failure_ = reason("cannot write " + path_);
  if (failure_.empty() && ::rename(temporary_.c_str(), path_.c_str()) != 0) {
    failure_ = reason("cannot replace " + path_);
  }
  if (!failure_.empty()) {
    discard();
    return tl::make_unexpected(failure_);
  }
  temporary_.clear();
  // The rename lasts once the folder is synced; a folder that cannot be synced still holds it.
  UniqueFd folder(::open(folder_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) ::fsync(folder.get());
  return {};
}

}  // namespace kapstats_core
