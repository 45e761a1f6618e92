/*
 * Keeps users in one vector with two maps of positions into it, by uid and by name. Lookups return
 * pointers into that vector, so they must not outlive the index.
 */
#include "kapstats_plugins/user_info.h"

namespace kapstats_plugins {

UserIndex::UserIndex(std::vector<UserInfo> users) {
  for (UserInfo& user : users) {
    // For a known uid, try_emplace leaves the stored position alone, and the later record takes
    // over that slot.
    auto [at, added] = by_uid_.try_emplace(user.uid, users_.size());
    if (added) {
      users_.push_back(std::move(user));
    } else {
      users_[at->second] = std::move(user);
    }
  }
  // Names are indexed after duplicates are settled, so a replaced record's old name isn't found.
  // When two uids share a name, the later position wins.
  for (std::size_t i = 0; i < users_.size(); ++i) by_name_.insert_or_assign(users_[i].username, i);
}

const UserInfo* UserIndex::by_uid(std::int64_t uid) const {
  auto found = by_uid_.find(uid);
  return found == by_uid_.end() ? nullptr : &users_[found->second];
}

const UserInfo* UserIndex::by_name(std::string_view username) const {
  auto found = by_name_.find(std::string(username));
  return found == by_name_.end() ? nullptr : &users_[found->second];
}

std::optional<std::string> UserIndex::domain(std::string_view username) const {
  const UserInfo* user = by_name(username);
  if (user == nullptr) return std::nullopt;
  return user->domain;
}

std::optional<std::string> UserIndex::reseller(std::string_view username) const {
  const UserInfo* user = by_name(username);
  if (user == nullptr) return std::nullopt;
  return user->reseller;
}

}  // namespace kapstats_plugins
