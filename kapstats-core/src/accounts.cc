#include "kapstats_core/accounts.h"

#include <pwd.h>

#include <cerrno>
#include <vector>

#include "kapstats_core/text.h"

namespace kapstats_core {
namespace {

constexpr size_t FIRST_BUFFER_BYTES = 4096;
constexpr size_t LAST_BUFFER_BYTES = 1048576;

// Runs a reentrant password-database lookup, doubling the buffer from 4096 bytes while it reports
// ERANGE, up to 1 MiB. Returns the lookup's error number (0 on success; `entry` tells whether an
// entry was found).
template <typename Lookup>
int lookup_with_growing_buffer(Lookup lookup, passwd& record, passwd*& entry,
                               std::vector<char>& buffer) {
  int error = ERANGE;
  for (size_t size = FIRST_BUFFER_BYTES; size <= LAST_BUFFER_BYTES; size *= 2) {
    buffer.resize(size);
    entry = nullptr;
    error = lookup(&record, buffer.data(), buffer.size(), &entry);
    if (error != ERANGE) return error;
  }
  return error;
}

}  // namespace

std::optional<std::string> username_for_uid(std::uint32_t uid) {
  passwd record{};
  passwd* entry = nullptr;
  std::vector<char> buffer;
  int error = lookup_with_growing_buffer(
      [uid](passwd* r, char* b, size_t n, passwd** e) { return ::getpwuid_r(uid, r, b, n, e); },
      record, entry, buffer);
  if (error != 0 || entry == nullptr) return std::nullopt;
  std::string name = entry->pw_name;
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace kapstats_core
