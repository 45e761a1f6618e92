#include "kapstats_plugins/user_info.h"

#include <gtest/gtest.h>

namespace kapstats_plugins {
namespace {

UserInfo user(std::int64_t uid, std::string name, std::string domain, std::string reseller) {
  return UserInfo{uid, std::move(name), "", std::move(domain), "en", std::move(reseller), ""};
}

TEST(UserIndex, LaterRecordOfANameWinsAndEmptyTextsStay) {
  const UserIndex index({user(1001, "alice", "a.example", "res1"), user(1002, "bob", "", ""),
                         user(1003, "alice", "b.example", "res2")});
  EXPECT_EQ("b.example", index.domain("alice"));
  EXPECT_EQ("res2", index.reseller("alice"));
  EXPECT_EQ("", index.domain("bob"));
  EXPECT_EQ("", index.reseller("bob"));
  EXPECT_EQ(std::nullopt, index.domain("carol"));
  EXPECT_EQ(std::nullopt, index.reseller("carol"));
}

}  // namespace
}  // namespace kapstats_plugins
