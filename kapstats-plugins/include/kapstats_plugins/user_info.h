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

// The control panel's records of a report, indexed once by user id and by user name. A later
// record of a user id replaces the earlier one in its place; of the records so kept, the later
// one of a user name wins. Empty texts are kept as they are.
class UserIndex {
 public:
  UserIndex() = default;
  explicit UserIndex(std::vector<UserInfo> users);

  // The record of `uid`, or nullptr. Valid as long as the index.
  const UserInfo* by_uid(std::int64_t uid) const;
  // The record of `username`, or nullptr. Valid as long as the index.
  const UserInfo* by_name(std::string_view username) const;
  // The stored text, or nothing when `username` is not in the index.
  std::optional<std::string> domain(std::string_view username) const;
  std::optional<std::string> reseller(std::string_view username) const;
  // The kept records, in the order their user ids first came.
  const std::vector<UserInfo>& records() const { return users_; }

 private:
  std::vector<UserInfo> users_;
  std::unordered_map<std::int64_t, std::size_t> by_uid_;
  std::unordered_map<std::string, std::size_t> by_name_;
};

}  // namespace kapstats_plugins
