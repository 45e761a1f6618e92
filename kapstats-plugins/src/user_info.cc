#include "kapstats_plugins/user_info.h"

namespace kapstats_plugins {

UserIndex::UserIndex(const std::vector<UserInfo>& users) {
  for (const UserInfo& user : users) {
    entries_.insert_or_assign(user.username, std::make_pair(user.domain, user.reseller));
  }
}

std::optional<std::string> UserIndex::domain(std::string_view username) const {
  auto found = entries_.find(std::string(username));
  if (found == entries_.end()) return std::nullopt;
  return found->second.first;
}

std::optional<std::string> UserIndex::reseller(std::string_view username) const {
  auto found = entries_.find(std::string(username));
  if (found == entries_.end()) return std::nullopt;
  return found->second.second;
}

}  // namespace kapstats_plugins
