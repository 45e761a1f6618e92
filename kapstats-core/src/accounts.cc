/*
 * Maps user ids to names and back through the system's password database, with an in-memory
 * counterpart, and also judges uid maps and picks the server id a caller may use. The free lookups
 * ask the system each time. SystemAccounts puts a cache before them: an answer, found or not, is
 * kept for its lifetime, and after enough uncached lookups in either direction one walk over the
 * whole database fills both maps. Its public methods take the mutex first, since these const calls
 * change the cache.
 */
#include "kapstats_core/accounts.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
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
  // With sizes 4096, 8192 and so on to 1048576 there are nine tries; if the last still reports
  // ERANGE, that is what the caller gets.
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
  // The entry's strings lie in `buffer`, so the name is copied out before the buffer goes.
  std::string name = entry->pw_name;
  if (!is_valid_utf8(name)) return std::nullopt;
  return name;
}

Result<std::uint32_t> uid_for_username(std::string_view name) {
  // The C lookup stops at the first NUL, so "root\0x" would otherwise be answered with root's uid.
  if (name.find('\0') != std::string_view::npos) {
    return tl::make_unexpected(Error::user_not_found(std::string(name)));
  }
  const std::string key(name);
  passwd record{};
  passwd* entry = nullptr;
  std::vector<char> buffer;
  int error = lookup_with_growing_buffer(
      [&key](passwd* r, char* b, size_t n, passwd** e) {
        return ::getpwnam_r(key.c_str(), r, b, n, e);
      },
      record, entry, buffer);
  // An absent entry is no error to getpwnam_r: it returns 0 and leaves `entry` null, which tells
  // an unknown user from a failed lookup.
  if (error != 0) return tl::make_unexpected(Error::user_lookup_failed(key, error));
  if (entry == nullptr) return tl::make_unexpected(Error::user_not_found(key));
  return static_cast<std::uint32_t>(entry->pw_uid);
}

// True for a single non-blank line "0 0 4294967295". A second range, a fourth field or an empty
// text gives false.
bool is_identity_uid_map(std::string_view uid_map) {
  int counting_lines = 0;
  bool identity = false;
  for (std::string_view line : split_lines(uid_map)) {
    if (trim_white_space(line).empty()) continue;
    ++counting_lines;
    std::istringstream fields{std::string(line)};
    std::string first, second, third, extra;
    fields >> first >> second >> third;
    identity = first == "0" && second == "0" && third == "4294967295" && !(fields >> extra);
  }
  return counting_lines == 1 && identity;
}

std::optional<std::string> read_uid_map() {
  std::ifstream file(UID_MAP_PATH, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) return std::nullopt;
  return text.str();
}

// Does nothing until enough direct lookups have been made, unless `now` is set. The caller holds
// the mutex.
void SystemAccounts::read_all_once(bool now) const {
  if (read_all_ || (!now && direct_lookups_ < LOOKUPS_BEFORE_READING_ALL)) return;
  // Set before the walk, so one that ends early is not repeated; entries it did not reach are
  // still found by direct lookup.
  read_all_ = true;
  ::setpwent();
  passwd record{};
  passwd* entry = nullptr;
  std::vector<char> buffer;
  for (std::size_t read = 0; read < MOST_ENTRIES_READ; ++read) {
    const int error = lookup_with_growing_buffer(
        [](passwd* r, char* b, size_t n, passwd** e) { return ::getpwent_r(r, b, n, e); }, record,
        entry, buffer);
    if (error != 0 || entry == nullptr) break;
    const std::string name = entry->pw_name;
    // emplace keeps what is there: earlier answers stand, and of two accounts sharing uid 0 the
    // first read names it, while both names go into `uids_`.
    names_.emplace(entry->pw_uid,
                   is_valid_utf8(name) ? std::optional<std::string>(name) : std::nullopt);
    uids_.emplace(name, static_cast<std::uint32_t>(entry->pw_uid));
  }
  ::endpwent();
}

std::optional<std::string> SystemAccounts::username_for_uid(std::uint32_t uid) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  read_all_once();
  auto known = names_.find(uid);
  if (known != names_.end()) return known->second;
  ++direct_lookups_;
  // The qualified name reaches the free function; unqualified, the call would be to this method
  // again, with the mutex already held.
  return names_.emplace(uid, kapstats_core::username_for_uid(uid)).first->second;
}

Result<std::uint32_t> SystemAccounts::uid_for_username(std::string_view name) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  read_all_once();
  const std::string key(name);
  auto known = uids_.find(key);
  if (known != uids_.end()) return known->second;
  ++direct_lookups_;
  return uids_.emplace(key, kapstats_core::uid_for_username(name)).first->second;
}

std::vector<std::string> SystemAccounts::account_names() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  read_all_once(true);
  std::vector<std::string> names;
  for (const auto& [name, uid] : uids_) {
    // Tests whether the lookup succeeded, not the number: uid 0 is listed, a remembered failure is
    // not.
    if (uid) names.push_back(name);
  }
  return names;
}

std::vector<std::string> InMemoryAccounts::account_names() const {
  std::vector<std::string> names;
  for (const auto& [name, uid] : uids_) names.push_back(name);
  return names;
}

// A later add wins, unlike the system cache: a second name for a uid becomes the one shown for it,
// and the first still resolves.
void InMemoryAccounts::add(const std::string& name, std::uint32_t uid) {
  uids_[name] = uid;
  names_[uid] = name;
}

std::optional<std::string> InMemoryAccounts::username_for_uid(std::uint32_t uid) const {
  auto found = names_.find(uid);
  if (found == names_.end()) return std::nullopt;
  return found->second;
}

Result<std::uint32_t> InMemoryAccounts::uid_for_username(std::string_view name) const {
  auto found = uids_.find(std::string(name));
  if (found == uids_.end()) return tl::make_unexpected(Error::user_not_found(std::string(name)));
  return found->second;
}

// A superuser gets any id requested; others only the configured one. With "a" configured, a
// request for "b" gives nothing, while "a" or no request gives "a".
std::optional<std::string> effective_server_id(const StatsConfig& config,
                                               const std::optional<std::string>& requested,
                                               bool superuser) {
  if (requested && superuser) return requested;
  if (requested && *requested != config.server_id) return std::nullopt;
  return config.server_id;
}

}  // namespace kapstats_core
