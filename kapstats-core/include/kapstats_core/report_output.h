// ReportOutput: where a report goes, as --output names it. Standard output (no FILE, or one of
// its names: "-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", recognised as written); a FILE
// that is a character device or a FIFO is written in place; a regular FILE, a symbolic link
// (whatever it points to: it is never followed), or none yet, is replaced whole by a
// ReplacementFile, created only when the first text comes, keeping the permission bits of the
// regular FILE it replaces (0644 less the umask otherwise). Anything else is refused before the
// run, as is a FILE that is one of the files the caller protects. FILE's folder is looked up once,
// when the output is opened; every later step is made relative to it. Every write is checked: a
// report that was not delivered whole is a failure.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "kapstats_core/descriptor_writer.h"
#include "kapstats_core/replacement_file.h"

namespace kapstats_core {

// A file --output must never name, with what it is ("the statistics database").
struct ProtectedFile {
  std::string path;
  std::string what;
};

class ReportOutput {
 public:
  enum class Kind { StandardOutput, InPlace, Replaced };

  // Decides where the report of `path` goes (nothing: standard output), looking only at what is
  // on the file system now, and holds FILE's folder open. Fails, in one line of words naming the
  // path as quote_text shows it, for a FILE that is neither a regular file, a symbolic link, a
  // character device nor a FIFO, a FIFO that no process reads, one of `protected_files` (the same
  // name in the same folder, or the same regular file), or one that cannot be opened, and for a
  // folder that cannot be opened or, where FILE is replaced, written.
  static tl::expected<ReportOutput, std::string> open(
      const std::optional<std::string>& path, const std::vector<ProtectedFile>& protected_files);

  ReportOutput(ReportOutput&&) noexcept = default;
  ReportOutput& operator=(ReportOutput&&) = delete;
  ReportOutput(const ReportOutput&) = delete;
  ReportOutput& operator=(const ReportOutput&) = delete;
  ~ReportOutput() = default;

  Kind kind() const { return kind_; }

  // Appends `text` to the report. The replacement file is created by the first call; after any
  // failure nothing more is written and finish() reports it.
  void write(std::string_view text);

  // Delivers the report: standard output and a file in place are flushed and closed, a replaced
  // FILE takes the new content (even an empty one). The first failure, in one line, otherwise.
  tl::expected<void, std::string> finish();

 private:
  ReportOutput(Kind kind, std::string name, UniqueFd folder, std::string file_name, int fd,
               mode_t mode);

  Kind kind_;
  std::string name_;       // the path as messages show it
  UniqueFd folder_;        // of a replaced file, opened once
  std::string file_name_;  // a replaced file's name in that folder
  mode_t mode_ = 0;        // of a replaced file
  UniqueFd owned_;         // a file written in place
  std::optional<DescriptorWriter> direct_;
  std::optional<ReplacementFile> replacement_;
  std::string failure_;
};

}  // namespace kapstats_core
