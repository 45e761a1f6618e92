// ReplacementFile: the new content of a file, which takes the file's place only when it is whole.
// It is written to a temporary file in the same folder, flushed and synced, and renamed over the
// file by commit(); until then, and for ever when anything fails, the file is left as it was and
// a reader sees either the old content or the whole new one. The temporary file is removed when
// the content is not committed, and by remove_temporary_on_signals() when the process is ended
// by a signal meanwhile.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kapstats_core/descriptor_writer.h"
#include "kapstats_core/unique_fd.h"

namespace kapstats_core {

// The name of a temporary file in the folder of the file it replaces: short and hidden, so that
// any legal file name can be replaced and a listing does not show it. Six characters follow.
inline constexpr const char* TEMPORARY_PREFIX = ".kapstats-report-";

class ReplacementFile {
 public:
  // Creates the temporary file in the folder of `path` with permission bits `mode` (the umask is
  // not applied: the caller decides). `name` names `path` in failures (a quoted path). Fails
  // with the reason, in words, when the folder cannot take it.
  static tl::expected<ReplacementFile, std::string> create(const std::string& path,
                                                           const std::string& name, mode_t mode);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Appends `text`. After a failure the content is not written further and commit() reports it.
  void write(std::string_view text) { writer_.write(text); }

  // Writes what is buffered, syncs the file, renames it over `path` and syncs the folder. Fails
  // with the first failure of a write or of these steps (the temporary file then removed).
  tl::expected<void, std::string> commit();

  // The temporary file's path, "" once renamed or removed.
  const std::string& temporary() const { return temporary_; }

 private:
  ReplacementFile(std::string path, std::string name, std::string temporary, UniqueFd fd);
  void discard();

  std::string path_;
  std::string name_;
  std::string temporary_;  // "" once renamed or removed
  UniqueFd fd_;
  DescriptorWriter writer_;
};

// From now on SIGTERM, SIGINT and SIGHUP remove the temporary file of the ReplacementFile not yet
// committed (there is at most one at a time), then end the process by the same signal. A signal
// the process ignores (as under nohup) stays ignored.
void remove_temporary_on_signals();

}  // namespace kapstats_core
