// ReplacementFile: the new content of a file, which takes the file's place only when it is whole.
// It is written to a temporary file in the same folder, flushed and synced, and renamed over the
// file by commit(); until then, and for ever when anything fails, the file is left as it was and
// a reader sees either the old content or the whole new one. The temporary file is removed when
// the content is not committed.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kapstats_core/unique_fd.h"

namespace kapstats_core {

class ReplacementFile {
 public:
  // Creates the temporary file beside `path`, with mode 0644 less the process's umask. Fails with
  // the reason, in words, when the folder cannot take it.
  static tl::expected<ReplacementFile, std::string> create(const std::string& path);

  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile();

  // Appends `text`. After a failure the content is not written further and commit() reports it.
  void write(std::string_view text);

  // Writes what is buffered, syncs the file, renames it over `path` and syncs the folder. Fails
  // with the first failure of a write or of these steps (the temporary file then removed).
  tl::expected<void, std::string> commit();

 private:
  ReplacementFile(std::string path, std::string temporary, UniqueFd fd);
  bool flush();
  void discard();

  std::string path_;
  std::string temporary_;  // "" once renamed or removed
  UniqueFd fd_;
  std::string buffer_;
  std::string failure_;  // the first failure, "" while none
};

}  // namespace kapstats_core
