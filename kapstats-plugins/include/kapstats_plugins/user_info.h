// Account data as the control panel knows it: the records of the control-panel helper's
// "user-info-sys" answer, and an index of them by user name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kapstats_plugins {

struct UserInfo {
  std::int64_t uid = 0;
  std::string username;
  std::string email;
  std::string domain;
  std::string locale;
  std::string reseller;
  std::string display_name;
};

// An id the panel did not match to an account.
struct UnresolvedUid {
  std::int64_t uid = 0;
  std::string reason;
};

struct UserLookupResult {
  std::vector<UserInfo> users;
  std::vector<UnresolvedUid> unresolved;
};

// Domain and reseller by user name, copied out of a list of records; for a name that occurs
// more than once the later record wins. Empty texts are kept as they are.
class UserIndex {
 public:
  UserIndex() = default;
  explicit UserIndex(const std::vector<UserInfo>& users);

  // The stored text, or nothing when `username` is not in the index.
  std::optional<std::string> domain(std::string_view username) const;
  std::optional<std::string> reseller(std::string_view username) const;

 private:
  // username -> (domain, reseller)
  std::unordered_map<std::string, std::pair<std::string, std::string>> entries_;
};

}  // namespace kapstats_plugins
