// ReplacementFile: the new content of a file, which takes the file's place only when it is whole.
// It is written to a temporary file in the same folder, flushed and synced, and renamed over the
// file by commit(); until then, and for ever when anything fails, the file is left as it was and
// a reader sees either the old content or the whole new one. The temporary file is removed when
// the content is not committed, and by remove_temporary_on_signals() when the process is ended
// by a signal meanwhile. The folder is the one a descriptor holds: every step (create, rename,
// sync, removal) is made relative to it, so no path is looked up again on the way.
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
  // Creates the temporary file in the folder `folder` holds (a descriptor of it, O_PATH will do;
  // the file keeps a copy) with permission bits `mode` (the umask is not applied: the caller
  // decides); commit() renames it to `file_name` there, a name without "/". `name` names the file
  // in failures (a quoted path). Fails with the reason, in words, when the folder cannot take it.
  static tl::expected<ReplacementFile, std::string> create(int folder, const std::string& file_name,
                                                           const std::string& name, mode_t mode);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Appends `text`. After a failure the content is not written further and commit() reports it.
  void write(std::string_view text) { writer_.write(text); }

  // Writes what is buffered, syncs the file, renames it over `file_name` and syncs the folder.
  // Fails with the first failure of a write or of these steps (the temporary file then removed).
  tl::expected<void, std::string> commit();

  // The temporary file's name in the folder, "" once renamed or removed.
  const std::string& temporary() const { return temporary_; }

 private:
  ReplacementFile(UniqueFd folder, std::string file_name, std::string name, std::string temporary,
                  UniqueFd fd);
  void discard();

  UniqueFd folder_;
  std::string file_name_;
  std::string name_;
  std::string temporary_;  // "" once renamed or removed
  UniqueFd fd_;
  DescriptorWriter writer_;
};

// Removes the temporary file of the ReplacementFile not yet committed (there is at most one at a
// time), if any. Async-signal-safe: for a handler of a signal that ends the process.
void remove_pending_temporary();

}  // namespace kapstats_core
