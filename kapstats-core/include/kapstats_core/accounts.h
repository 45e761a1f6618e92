// Translations between account names and user ids (the system's, and an in-memory stand-in for
// tests behind one interface), the administrator test and the server id the queries select.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kapstats_core/config.h"
#include "kapstats_core/result.h"

namespace kapstats_core {

inline constexpr const char* UID_MAP_PATH = "/proc/self/uid_map";

// The account name of user id `uid`, or nothing when there is no entry, the lookup fails or the
// name is not valid UTF-8.
std::optional<std::string> username_for_uid(std::uint32_t uid);

// The user id of account `name`. Fails with UserNotFound when there is no such account (or the
// name holds a NUL byte) and with UserLookupFailed carrying the lookup's error number when the
// lookup itself fails (ERANGE when even a 1 MiB buffer is too small).
Result<std::uint32_t> uid_for_username(std::string_view name);

// Account lookups in both directions, as the run sees them.
class Accounts {
 public:
  virtual ~Accounts() = default;
  // As username_for_uid below.
  virtual std::optional<std::string> username_for_uid(std::uint32_t uid) const = 0;
  // As uid_for_username below.
  virtual Result<std::uint32_t> uid_for_username(std::string_view name) const = 0;
  // The names of the accounts there are, in no set order: to suggest the one meant.
  virtual std::vector<std::string> account_names() const = 0;
};

// The system's password database, with the same answers as the functions above. Answers are
// remembered for the object's life. The first LOOKUPS_BEFORE_READING_ALL distinct questions go
// to the database one by one; after them the whole database is read once (at most
// MOST_ENTRIES_READ entries), so that a report of thousands of accounts costs one pass over it
// instead of one per account. Questions the read entries cannot answer go to the database
// directly (sources that do not list their entries).
class SystemAccounts final : public Accounts {
 public:
  static constexpr std::size_t LOOKUPS_BEFORE_READING_ALL = 16;
  static constexpr std::size_t MOST_ENTRIES_READ = 1000000;

  std::optional<std::string> username_for_uid(std::uint32_t uid) const override;
  Result<std::uint32_t> uid_for_username(std::string_view name) const override;
  // Every name the database lists (at most MOST_ENTRIES_READ entries are read).
  std::vector<std::string> account_names() const override;

 private:
  // Reads every entry the database lists, once, when enough questions have been asked (or
  // `now`); the first entry of a uid or name wins, as in the lookups.
  void read_all_once(bool now = false) const;

  mutable std::mutex mutex_;
  mutable std::unordered_map<std::uint32_t, std::optional<std::string>> names_;
  mutable std::unordered_map<std::string, Result<std::uint32_t>> uids_;
  mutable std::size_t direct_lookups_ = 0;
  mutable bool read_all_ = false;
};

// A fixed table of accounts; a name not in it is UserNotFound.
class InMemoryAccounts final : public Accounts {
 public:
  // Adds account `name` with user id `uid`; a later name of the same id wins its reverse lookup.
  void add(const std::string& name, std::uint32_t uid);
  std::optional<std::string> username_for_uid(std::uint32_t uid) const override;
  Result<std::uint32_t> uid_for_username(std::string_view name) const override;
  std::vector<std::string> account_names() const override;

 private:
  std::unordered_map<std::string, std::uint32_t> uids_;
  std::unordered_map<std::uint32_t, std::string> names_;
};

// True when `uid_map` (the text of a uid_map file) is exactly the identity mapping of the whole
// id range: one non-blank line of the three fields 0, 0 and 4294967295.
bool is_identity_uid_map(std::string_view uid_map);

// The text of this process's uid_map, or nothing when it cannot be read.
std::optional<std::string> read_uid_map();

// The caller as the run sees it: its real user id and the uid_map of its user namespace.
struct Caller {
  std::uint32_t uid = 0;
  std::optional<std::string> uid_map;  // nothing when it could not be read

  // True when the caller runs in the host's initial user namespace.
  bool in_initial_user_namespace() const { return uid_map && is_identity_uid_map(*uid_map); }
  // True for the host's administrator: real user id 0 in the initial user namespace.
  bool superuser() const { return uid == 0 && in_initial_user_namespace(); }
};

// The server id the queries select: the requested one for the host's administrator
// (`superuser`); for anyone else the configured one, or nothing when a different one was
// requested.
std::optional<std::string> effective_server_id(const StatsConfig& config,
                                               const std::optional<std::string>& requested,
                                               bool superuser);

}  // namespace kapstats_core
