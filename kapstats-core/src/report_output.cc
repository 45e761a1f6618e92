#include "kapstats_core/report_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

// The protected file that `file_name` in the folder `folder` holds is, if any: the same name in
// the same folder (whatever is there now: a protected path that is a symbolic link is kept as
// one), or, when `status` is given (the regular file there, or the one a link there names), the
// same file.
const ProtectedFile* protected_one(int folder, const std::string& file_name,
                                   const struct stat* status,
                                   const std::vector<ProtectedFile>& protected_files) {
  struct stat here {};
  if (::fstat(folder, &here) != 0) return nullptr;
  for (const ProtectedFile& file : protected_files) {
    struct stat other {};
    if (status != nullptr && ::stat(file.path.c_str(), &other) == 0 && same_file(*status, other)) {
      return &file;
    }
    struct stat other_folder {};
    if (kapstats_core::file_name(file.path) == file_name &&
        ::stat(parent_folder(file.path).c_str(), &other_folder) == 0 &&
        same_file(here, other_folder)) {
      return &file;
    }
  }
  return nullptr;
}

// The replacement is made in the folder: one that cannot take it is known before the run.
// Nothing when it can.
std::optional<std::string> folder_refusal(int folder, const std::string& name) {
  if (::faccessat(folder, ".", W_OK | X_OK, 0) != 0) {
    return "cannot create a file beside " + name + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace

ReportOutput::ReportOutput(Kind kind, std::string name, UniqueFd folder, std::string file_name,
                           int fd, mode_t mode)
    : kind_(kind),
      name_(std::move(name)),
      folder_(std::move(folder)),
      file_name_(std::move(file_name)),
      mode_(mode) {
  if (kind_ == Kind::InPlace) owned_.reset(fd);
  if (kind_ != Kind::Replaced) direct_.emplace(fd, name_);
}

tl::expected<ReportOutput, std::string> ReportOutput::open(
    const std::optional<std::string>& path, const std::vector<ProtectedFile>& protected_files) {
  if (!path || std::find(std::begin(STANDARD_OUTPUT_NAMES), std::end(STANDARD_OUTPUT_NAMES),
                         *path) != std::end(STANDARD_OUTPUT_NAMES)) {
    return ReportOutput(Kind::StandardOutput, "standard output", UniqueFd(), "", STDOUT_FILENO, 0);
  }
  const std::string name = quote_text(*path);
  if (path->empty() || path->back() == '/') return tl::make_unexpected("not a file name: " + name);
  // The folder is looked up once, here: every later step is relative to this descriptor, so a
  // folder of the path swapped for a link meanwhile changes nothing the run writes.
  UniqueFd folder(::open(parent_folder(*path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return tl::make_unexpected(failed(name, errno));
  const std::string file = file_name(*path);
  const auto refused = [&](const ProtectedFile* protected_file) {
    return tl::make_unexpected("will not write " + name + ": it is " + protected_file->what);
  };
  const auto replaced = [&](mode_t mode) -> tl::expected<ReportOutput, std::string> {
    if (std::optional<std::string> refusal = folder_refusal(folder.get(), name)) {
      return tl::make_unexpected(*refusal);
    }
    return ReportOutput(Kind::Replaced, name, std::move(folder), file, -1, mode);
  };
  // What the name itself is: a symbolic link is never followed.
  struct stat status {};
  if (::fstatat(folder.get(), file.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return tl::make_unexpected(failed(name, errno));
    if (const ProtectedFile* p = protected_one(folder.get(), file, nullptr, protected_files)) {
      return refused(p);
    }
    return replaced(0644 & ~process_umask());  // a new file
  }
  const bool regular = S_ISREG(status.st_mode);
  // A link to a protected file is refused too, though replacing it would not touch the file: it
  // names the file, and a report there is a mistake.
  struct stat target {};
  const bool link_to_file = S_ISLNK(status.st_mode) &&
                            ::fstatat(folder.get(), file.c_str(), &target, 0) == 0 &&
                            S_ISREG(target.st_mode);
  const struct stat* same = regular ? &status : (link_to_file ? &target : nullptr);
  if (const ProtectedFile* p = protected_one(folder.get(), file, same, protected_files)) {
    return refused(p);
  }
  // A link, whatever it points to, gives way to the report as a new file would.
  if (S_ISLNK(status.st_mode)) return replaced(0644 & ~process_umask());
  if (regular) return replaced(status.st_mode & 0777);
  if (S_ISDIR(status.st_mode)) return tl::make_unexpected(failed(name, EISDIR));
  if (!S_ISCHR(status.st_mode) && !S_ISFIFO(status.st_mode)) {
    return tl::make_unexpected("cannot write " + name +
                               ": not a regular file, a character device or a FIFO");
  }
  // Written in place. A FIFO is opened without waiting for a reader, which must be there.
  UniqueFd fd(::openat(folder.get(), file.c_str(),
                       O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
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
  return ReportOutput(Kind::InPlace, name, UniqueFd(), "", fd.release(), 0);
}

void ReportOutput::write(std::string_view text) {
  if (!failure_.empty()) return;
  if (kind_ != Kind::Replaced) {
    direct_->write(text);
    return;
  }
  if (!replacement_) {
    tl::expected<ReplacementFile, std::string> created =
        ReplacementFile::create(folder_.get(), file_name_, name_, mode_);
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
