#include "kapstats_core/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kapstats_core {
namespace {

TEST(UidMap, OnlyTheWholeIdentityMappingCounts) {
  struct Case {
    const char* text;
    bool identity;
  };
  const Case cases[] = {
      {"         0          0 4294967295\n", true},
      {"0\t0\t4294967295", true},
      {"0 0 4294967295\n\n   \n", true},
      {"\n0 0 4294967295\r\n", true},
      {"0 0 4294967295\n0 0 4294967295\n", false},
      {"0 100000 65536\n", false},
      {"0 0 1\n", false},
      {"0 0 4294967295 7\n", false},
      {"0 0\n", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.identity, is_identity_uid_map(c.text)) << c.text;
  }
}

TEST(AccountLookups, NamesAndIds) {
  EXPECT_EQ("root", username_for_uid(0));
  EXPECT_EQ(std::nullopt, username_for_uid(3999999991u));
  Result<std::uint32_t> root = uid_for_username("root");
  ASSERT_TRUE(root);
  EXPECT_EQ(0u, *root);
}

TEST(AccountLookups, UnknownNamesAreNotFound) {
  for (std::string name : {std::string("no-such-account-kapstats"), std::string("root\0x", 6)}) {
    Result<std::uint32_t> uid = uid_for_username(name);
    ASSERT_FALSE(uid);
    EXPECT_EQ(ErrorKind::UserNotFound, uid.error().kind());
    EXPECT_EQ(name, uid.error().fields<ErrorKind::UserNotFound>().text);
  }
}

TEST(EffectiveServerId, ConfiguredIdUnlessTheAdministratorAsks) {
  StatsConfig config;
  config.server_id = "web1";
  EXPECT_EQ("web1", effective_server_id(config, std::nullopt));
  EXPECT_EQ("web1", effective_server_id(config, "web1"));
  if (caller_is_superuser()) {
    EXPECT_EQ("web2", effective_server_id(config, "web2"));
  } else {
    EXPECT_EQ(std::nullopt, effective_server_id(config, "web2"));
  }
}

}  // namespace
}  // namespace kapstats_core
