#include "kapstats_db/statement_text.h"

#include <gtest/gtest.h>

namespace kapstats_db {
namespace {

TEST(ApplyRowCap, CapsAppendsOrKeeps) {
  struct Case {
    const char* statement;
    std::uint64_t max_rows;
    const char* expected;
  };
  const Case cases[] = {
      {"SELECT a FROM t ORDER BY ts ASC", 100000, "SELECT a FROM t ORDER BY ts ASC LIMIT 100000"},
      {"SELECT a FROM t limit 500000 offset 20", 100000, "SELECT a FROM t LIMIT 100000 offset 20"},
      {"SELECT a FROM t LIMIT 50;", 100000, "SELECT a FROM t LIMIT 50"},
      {"  SELECT a FROM t LIMIT 50 ;; \n", 100000, "SELECT a FROM t LIMIT 50"},
      {"SELECT a FROM t LIMIT +70", 60, "SELECT a FROM t LIMIT 60"},
      {"SELECT a FROM t LIMIT ?", 100000, "SELECT a FROM t LIMIT ?"},
      {"SELECT a FROM t LIMIT -5;", 100000, "SELECT a FROM t LIMIT -5"},
      {"SELECT a FROM t LIMIT 99999999999999999999", 10,
       "SELECT a FROM t LIMIT 99999999999999999999"},
      {"SELECT a FROM t LIMIT 5 UNION SELECT b FROM u LIMIT 900", 100,
       "SELECT a FROM t LIMIT 5 UNION SELECT b FROM u LIMIT 100"},
      {"SELECT a FROM t   LiMiT  7  OFFSET 3", 5, "SELECT a FROM t LIMIT 5 OFFSET 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(c.expected, apply_row_cap(c.statement, c.max_rows));
  }
}

TEST(MaskCredentials, HidesPasswordsOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"mysql://stats:s3cret@127.0.0.1:3306/kapstats2",
       "mysql://stats:***@127.0.0.1:3306/kapstats2"},
      {"mysql://root:@127.0.0.1:3306/db", "mysql://root:***@127.0.0.1:3306/db"},
      {"postgres://root@localhost:5432/db", "postgres://root@localhost:5432/db"},
      {"postgresql://u:p%40ss@h/db failed", "postgresql://u:***@h/db failed"},
      {"mysql://host-only", "mysql://host-only"},
      {"a mysql://a:1@h and mysql://b:2@h", "a mysql://a:***@h and mysql://b:***@h"},
      {"postgres://x:y@h postgresql://z:w@h", "postgres://x:***@h postgresql://z:***@h"},
      {"no url here: user:pw@host", "no url here: user:pw@host"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, mask_credentials(c.text));
  }
}

}  // namespace
}  // namespace kapstats_db
