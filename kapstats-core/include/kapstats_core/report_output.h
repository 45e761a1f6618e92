// ReportOutput: where a report goes, as --output names it. Standard output ("-", "/dev/stdout",
// or no FILE); a FILE that exists and is a character device or a FIFO (a symbolic link to one
// included) is written in place; a regular FILE, or none yet, is replaced whole by a
// ReplacementFile, created only when the first text comes, keeping the permission bits of the
// FILE it replaces (0644 less the umask for a new one). Anything else is refused before the run,
// as is a FILE that is one of the files the caller protects. Every write is checked: a report
// that was not delivered whole is a failure.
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
  // on the file system now. Fails, in one line of words naming the path as quote_text shows it,
  // for a FILE that is neither a regular file, a character device nor a FIFO, a FIFO that no
  // process reads, one of `protected_files` (the same file, or the same path when it does not
  // exist), or one that cannot be opened.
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
  ReportOutput(Kind kind, std::string path, std::string name, int fd, mode_t mode);

  Kind kind_;
  std::string path_;
  std::string name_;  // the path as messages show it
  mode_t mode_ = 0;   // of a replaced file
  UniqueFd owned_;    // a file written in place
  std::optional<DescriptorWriter> direct_;
  std::optional<ReplacementFile> replacement_;
  std::string failure_;
};

}  // namespace kapstats_core
