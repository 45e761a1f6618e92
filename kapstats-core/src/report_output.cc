#include "kapstats_core/report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "kapstats_core/files.h"
#include "kapstats_core/text.h"

namespace kapstats_core {
namespace {

// Names of standard output besides "-": the descriptor itself, as a shell script writes it.
constexpr std::string_view STANDARD_OUTPUT_NAMES[] = {"-", "/dev/stdout", "/dev/fd/1",
                                                      "/proc/self/fd/1"};

std::string failed(const std::string& name, int error) {
  return "cannot write " + name + ": " + std::strerror(error);
}

mode_t process_umask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The protected file that `path` names, if any: the same file when `status` is given (the path
// exists), else the same place once every symbolic link is resolved.
const ProtectedFile* protected_one(const std::string& path, const struct stat* status,
                                   const std::vector<ProtectedFile>& protected_files) {
  std::error_code error;
  const std::filesystem::path place = std::filesystem::weakly_canonical(path, error);
  for (const ProtectedFile& file : protected_files) {
    struct stat other {};
    if (status != nullptr) {
      if (::stat(file.path.c_str(), &other) == 0 && same_file(*status, other)) return &file;
      continue;
    }
    std::error_code other_error;
    const std::filesystem::path other_place =
        std::filesystem::weakly_canonical(file.path, other_error);
    if (!error && !other_error && place == other_place) return &file;
  }
  return nullptr;
}

// The replacement is made in the folder of `path`: one that cannot take it is known before the
// run. Nothing when it can.
std::optional<std::string> folder_refusal(const std::string& path, const std::string& name) {
  const std::string folder = parent_folder(path);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return failed(name, errno);
  if (!S_ISDIR(status.st_mode)) return failed(name, ENOTDIR);
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    return "cannot create a file beside " + name + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

// A symbolic link into /proc names a descriptor of a process (/dev/stderr is one): the report
// goes to what the descriptor holds, and the link itself is never replaced.
bool names_a_descriptor(const std::string& path) {
  char target[16];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  return length >= 6 && std::string_view(target, 6) == "/proc/";
}

}  // namespace

ReportOutput::ReportOutput(Kind kind, std::string path, std::string name, int fd, mode_t mode)
    : kind_(kind), path_(std::move(path)), name_(std::move(name)), mode_(mode) {
  if (kind_ == Kind::InPlace) owned_.reset(fd);
  if (kind_ != Kind::Replaced) direct_.emplace(fd, name_);
}

tl::expected<ReportOutput, std::string> ReportOutput::open(
    const std::optional<std::string>& path, const std::vector<ProtectedFile>& protected_files) {
  if (!path || std::find(std::begin(STANDARD_OUTPUT_NAMES), std::end(STANDARD_OUTPUT_NAMES),
                         *path) != std::end(STANDARD_OUTPUT_NAMES)) {
    return ReportOutput(Kind::StandardOutput, "", "standard output", STDOUT_FILENO, 0);
  }
  const std::string name = quote_text(*path);
  if (path->empty() || path->back() == '/') return tl::make_unexpected("not a file name: " + name);
  const auto refused = [&](const ProtectedFile* file) {
    return tl::make_unexpected("will not write " + name + ": it is " + file->what);
  };
  struct stat status {};
  if (::stat(path->c_str(), &status) != 0) {
    // Nothing there, or a dangling symbolic link: a new file takes the place.
    if (errno != ENOENT) return tl::make_unexpected(failed(name, errno));
    if (const ProtectedFile* file = protected_one(*path, nullptr, protected_files)) {
      return refused(file);
    }
    if (std::optional<std::string> refusal = folder_refusal(*path, name)) {
      return tl::make_unexpected(*refusal);
    }
    return ReportOutput(Kind::Replaced, *path, name, -1, 0644 & ~process_umask());
  }
  if (const ProtectedFile* file = protected_one(*path, &status, protected_files)) {
    return refused(file);
  }
  const bool descriptor = names_a_descriptor(*path);
  if (S_ISREG(status.st_mode) && !descriptor) {
    if (std::optional<std::string> refusal = folder_refusal(*path, name)) {
      return tl::make_unexpected(*refusal);
    }
    return ReportOutput(Kind::Replaced, *path, name, -1, status.st_mode & 0777);
  }
  if (S_ISDIR(status.st_mode)) return tl::make_unexpected(failed(name, EISDIR));
  if (!S_ISREG(status.st_mode) && !S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    return tl::make_unexpected("cannot write " + name +
                               ": not a regular file, a character device or a FIFO");
  }
  // Written in place. A FIFO is opened without waiting for a reader, which must be there.
  const int flags =
      O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | (S_ISREG(status.st_mode) ? O_APPEND : 0);
  UniqueFd fd(::open(path->c_str(), flags));
  if (!fd.valid()) {
    if (errno == ENXIO && S_ISFIFO(status.st_mode)) {
      return tl::make_unexpected("cannot write " + name + ": no process reads the FIFO");
    }
    return tl::make_unexpected(failed(name, errno));
  }
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !same_file(opened, status)) {
    return tl::make_unexpected("cannot write " + name + ": it changed while it was opened");
  }
  const int mode = ::fcntl(fd.get(), F_GETFL);
  if (mode == -1 || ::fcntl(fd.get(), F_SETFL, mode & ~O_NONBLOCK) != 0) {
    return tl::make_unexpected(failed(name, errno));
  }
  return ReportOutput(Kind::InPlace, *path, name, fd.release(), 0);
}

void ReportOutput::write(std::string_view text) {
  if (!failure_.empty()) return;
  if (kind_ != Kind::Replaced) {
    direct_->write(text);
    return;
  }
  if (!replacement_) {
    tl::expected<ReplacementFile, std::string> created =
        ReplacementFile::create(path_, name_, mode_);
    if (!created) {
      failure_ = created.error();
      return;
    }
    replacement_.emplace(std::move(*created));
  }
  replacement_->write(text);
}

tl::expected<void, std::string> ReportOutput::finish() {
  if (kind_ == Kind::Replaced) {
    if (!replacement_) write("");
    if (!failure_.empty()) return tl::make_unexpected(failure_);
    return replacement_->commit();
  }
  if (!failure_.empty()) return tl::make_unexpected(failure_);
  tl::expected<void, std::string> flushed = direct_->flush();
  if (!flushed) return flushed;
  // A delayed write error (a full disk behind a redirection, a network file system) shows at the
  // close.
  const int fd = kind_ == Kind::InPlace ? owned_.release() : STDOUT_FILENO;
  if (::close(fd) != 0 && errno != EINTR) {
    direct_->fail("cannot write", errno);
    return tl::make_unexpected(direct_->failure());
  }
  return {};
}

}  // namespace kapstats_core
