// DescriptorWriter: buffered writes to an open file descriptor, every one of them checked. A
// report that could not be delivered whole is a failure, never a silent cut.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace kapstats_core {

class DescriptorWriter {
 public:
  // Writes to `fd`, which it does not own; `name` names the destination in a failure ("standard
  // output", or a quoted path).
  DescriptorWriter(int fd, std::string name);

  // Appends `text`. After a failure nothing more is written; flush() reports it.
  void write(std::string_view text);

  // Writes everything buffered. Fails with "cannot write NAME: reason" for the first failed
  // write, now or before.
  tl::expected<void, std::string> flush();

  // True once a write has failed.
  bool failed() const { return !failure_.empty(); }

  // The first failure, "" while none.
  const std::string& failure() const { return failure_; }

  // Records a failure of the destination found elsewhere (a sync, a close) as this writer's.
  void fail(const std::string& what, int error);

  int fd() const { return fd_; }

 private:
  int fd_;
  std::string name_;
  std::string buffer_;
  std::string failure_;
};

}  // namespace kapstats_core
