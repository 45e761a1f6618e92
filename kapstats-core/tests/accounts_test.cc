/*
 * Tests the account code: recognising an identity uid map, deciding who is superuser, looking up
 * names and ids, and choosing the server id. The system lookups run against the machine's real
 * account database, so they rely on root having uid 0 and on a few names and ids being unassigned.
 * The in-memory accounts need nothing from the machine.
 */
#include "kapstats_core/accounts.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kapstats_core {
namespace {

// Blank lines and any mix of spaces, tabs or CR around the three fields are accepted. A repeated
// mapping, a shorter range, a fourth field, a missing field or empty text is not.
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
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.identity, is_identity_uid_map(c.text));
  }
}

// Both conditions are needed: uid 0 alone is not enough under a partial map, and an identity map
// does not help uid 1001. A map that could not be read counts as not being in the initial
// namespace.
TEST(Caller, TheSuperuserIsRootInTheInitialNamespace) {
  const std::string identity = "0 0 4294967295\n";
  struct Case {
    std::uint32_t uid;
    std::optional<std::string> uid_map;
    bool initial;
    bool superuser;
  };
  const Case cases[] = {
      {0, identity, true, true},
      {1001, identity, true, false},
      {0, "0 1001 1\n", false, false},
      {0, std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.uid) + " " + c.uid_map.value_or("(unreadable)"));
    const Caller caller{c.uid, c.uid_map};
    EXPECT_EQ(c.initial, caller.in_initial_user_namespace());
    EXPECT_EQ(c.superuser, caller.superuser());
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
  // The explicit length 6 keeps the embedded NUL. A lookup that stopped at the NUL would find
  // root, so this name has to be refused as a whole.
  for (std::string name : {std::string("no-such-account-kapstats"), std::string("root\0x", 6)}) {
    SCOPED_TRACE(name);
    Result<std::uint32_t> uid = uid_for_username(name);
    ASSERT_FALSE(uid);
    EXPECT_EQ(ErrorKind::UserNotFound, uid.error().kind());
    EXPECT_EQ(name, uid.error().fields<ErrorKind::UserNotFound>().text);
  }
}

// Before and after it reads the whole database, the remembering form answers every question as
// the direct lookups do: names and misses, both ways, asked twice.
TEST(SystemAccounts, AnswersAsTheDirectLookupsBeforeAndAfterReadingAll) {
  std::vector<std::uint32_t> uids = {3999999991u, 0u, 4294967294u};
  for (std::uint32_t uid = 1; uid < 1200; ++uid) uids.push_back(uid);
  uids.push_back(65534u);
  // The uids alone must exceed the threshold, so that the first round crosses from single lookups
  // to the full read.
  ASSERT_GT(uids.size(), SystemAccounts::LOOKUPS_BEFORE_READING_ALL);
  std::vector<std::string> names = {"no-such-account-kapstats", std::string("root\0x", 6)};
  // Names come from the uids that resolve, so the name lookups cover real accounts as well as the
  // two misses.
  for (std::uint32_t uid : uids) {
    if (std::optional<std::string> name = username_for_uid(uid)) names.push_back(*name);
  }
  ASSERT_GT(names.size(), 2u);  // the machine's own accounts, root among them
  const SystemAccounts accounts;
  // The second round repeats every question once the threshold has been passed, checking
  // remembered hits and misses too.
  for (int round = 0; round < 2; ++round) {
    for (std::uint32_t uid : uids) {
      ASSERT_EQ(username_for_uid(uid), accounts.username_for_uid(uid)) << uid;
    }
    for (const std::string& name : names) {
      const Result<std::uint32_t> direct = uid_for_username(name);
      const Result<std::uint32_t> remembered = accounts.uid_for_username(name);
      // Compared before either value is read, as the branch below looks only at the direct result.
      ASSERT_EQ(direct.has_value(), remembered.has_value()) << name;
      if (direct) {
        EXPECT_EQ(*direct, *remembered) << name;
      } else {
        EXPECT_EQ(direct.error().message(), remembered.error().message());
      }
    }
  }
}

TEST(InMemoryAccounts, LooksUpBothWays) {
  InMemoryAccounts accounts;
  accounts.add("alice", 1001);
  accounts.add("bob", 1002);
  // Looking up through the base interface checks the overrides that callers holding an Accounts
  // reference would reach.
  const Accounts& lookups = accounts;
  EXPECT_EQ("alice", lookups.username_for_uid(1001));
  EXPECT_EQ(std::nullopt, lookups.username_for_uid(1003));
  EXPECT_EQ(1002u, lookups.uid_for_username("bob").value());
  Result<std::uint32_t> missing = lookups.uid_for_username("carol");
  ASSERT_FALSE(missing);
  EXPECT_EQ(ErrorKind::UserNotFound, missing.error().kind());
}

// Asking for the configured id is the same as not asking, for any caller. A different id is
// granted to the superuser and yields nothing for others, rather than falling back to the
// configured one.
TEST(EffectiveServerId, ConfiguredIdUnlessTheAdministratorAsks) {
  StatsConfig config;
  config.server_id = "web1";
  for (bool superuser : {false, true}) {
    SCOPED_TRACE(superuser);
    EXPECT_EQ("web1", effective_server_id(config, std::nullopt, superuser));
    EXPECT_EQ("web1", effective_server_id(config, "web1", superuser));
  }
  EXPECT_EQ("web2", effective_server_id(config, "web2", true));
  EXPECT_EQ(std::nullopt, effective_server_id(config, "web2", false));
}

}  // namespace
}  // namespace kapstats_core
