/*
 * Collects text and writes it to a descriptor once 64 KiB have gathered. The first failure is
 * kept: later text is dropped and each flush returns that failure, so callers can write freely and
 * check once, but they must finish with flush to send the remainder.
 */
#include "kapstats_core/descriptor_writer.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kapstats_core {
namespace {

// What is buffered before it is written.
constexpr std::size_t BUFFER_BYTES = 64 * 1024;

}  // namespace

DescriptorWriter::DescriptorWriter(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}

void DescriptorWriter::write(std::string_view text) {
  if (failed()) return;
  buffer_.append(text);
  if (buffer_.size() >= BUFFER_BYTES) flush();
}

void DescriptorWriter::fail(const std::string& what, int error) {
  if (failed()) return;
  failure_ = what + " " + name_ + ": " + std::strerror(error);
}

tl::expected<void, std::string> DescriptorWriter::flush() {
  std::size_t done = 0;
  while (!failed() && done < buffer_.size()) {
    // A write may take only part of the data; `done` marks where the next one resumes.
    const ssize_t written = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written == 0) {
      fail("cannot write", EIO);
    } else if (errno != EINTR) {
      fail("cannot write", errno);
    }
  }
  buffer_.clear();
  if (failed()) return tl::make_unexpected(failure_);
  return {};
}

}  // namespace kapstats_core
