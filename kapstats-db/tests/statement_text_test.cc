/*
 * Runs statements through apply_row_cap with a row cap each and compares the whole returned text,
 * so spacing and keyword case count too.
 */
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
  // A LIMIT above the cap is rewritten (900 with cap 100 gives 100), while a lower one keeps its
  // number. A placeholder, a negative count or digits too large for 64 bits stay as written, but
  // trailing semicolons still go.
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
    // Names the failing statement, since all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.statement);
    EXPECT_EQ(c.expected, apply_row_cap(c.statement, c.max_rows));
  }
}

}  // namespace
}  // namespace kapstats_db
