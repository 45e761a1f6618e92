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

// The order of the helper's answer decides: a later record of an id replaces the earlier one where
// it stood, and the name index reads the records so kept.
TEST(UserIndex, ALaterRecordOfAnIdReplacesTheEarlierInItsPlace) {
  const UserIndex index({user(1001, "alice", "a.example", "res1"), user(1002, "alice", "b", ""),
                         user(1001, "alice", "c.example", "res3"), user(1003, "carol", "", "")});
  ASSERT_EQ(3u, index.records().size());
  EXPECT_EQ("c.example", index.records()[0].domain);
  EXPECT_EQ("c.example", index.by_uid(1001)->domain);
  EXPECT_EQ(nullptr, index.by_uid(1004));
  // Of the kept records, 1002's comes later than 1001's replacement.
  EXPECT_EQ(1002, index.by_name("alice")->uid);
  EXPECT_EQ(nullptr, index.by_name("dave"));
}

}  // namespace
}  // namespace kapstats_plugins
