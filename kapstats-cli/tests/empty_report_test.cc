/*
 * Checks the sentence and log level that explain a report without rows, and the condition under
 * which such an explanation is wanted. The first test runs a table of cases: each one fills a
 * fresh plan, hands it with the case's facts to empty_reason, and compares the whole text, so a
 * change of wording in the code needs the same change here. The second test starts from a plan and
 * data that need a reason and then breaks one condition at a time.
 */
#include "kapstats_cli/empty_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kapstats_people/time_text.h"

namespace kapstats_cli {
namespace {

using kapstats_core::LogLevel;
using kapstats_people::short_local_time;

constexpr std::int64_t FROM = 1714564800;  // the window: 12:00 to 13:00
constexpr std::int64_t TO = FROM + 3600;

// Uses the same short_local_time for both ends, so the expected texts hold no clock time that
// depends on the zone of the machine running the test.
std::string span(std::int64_t from, std::int64_t to) {
  return "from " + short_local_time(from) + " to " + short_local_time(to);
}

// The superuser flag and scope go into the plan and the facts go to empty_reason; level and text
// are what must come back. The facts are written in the order extent of the rows, other server
// ids, number of accounts in the window.
struct EmptyCase {
  const char* name;
  bool superuser;
  IdScope scope;
  EmptyFacts facts;
  LogLevel level;
  std::string text;
};

TEST(EmptyReason, EachOutcomeFollowsFromThePlanAndTheFacts) {
  // Reaches a day past both ends of the window, so an empty window inside it is a gap; the next
  // extent ends an hour before FROM, so the window lies after the rows.
  const kapstats_db::Extent around{FROM - 86400, TO + 86400};
  const kapstats_db::Extent before{FROM - 86400, FROM - 3600};
  const std::string window = span(FROM, TO);
  std::vector<std::string> twenty;
  // Twenty names, host0 to host19, make the text end in an ellipsis after the last one; the two
  // names of the case before it get none.
  for (int i = 0; i < 20; ++i) twenty.push_back("host" + std::to_string(i));
  // A caller who is no superuser reads only about the own account and the server's rows. For a
  // superuser a missing extent gives Warn, a present one Info. The account count then decides: 1
  // or 4 blames the chosen ids, while 0 gives the gap text even for a single id.
  const std::vector<EmptyCase> cases = {
      {"a caller's own account, within the rows",
       false,
       SingleId{71001},
       {around, {}, {}},
       LogLevel::Info,
       "No rows of your account " + window},
      {"a caller's own account, after the rows",
       false,
       SingleId{71001},
       {before, {}, {}},
       LogLevel::Info,
       "No rows of your account " + window + "; this server's rows run " +
           span(before.first, before.last)},
      {"the table is empty",
       true,
       AllIds{},
       {std::nullopt, {}, {}},
       LogLevel::Warn,
       "No rows: the table kap_stats2_history is empty"},
      {"rows of other server ids only",
       true,
       AllIds{},
       {std::nullopt, {"web1", "web2"}, {}},
       LogLevel::Warn,
       "No rows for server_id \"localhost\" (the configuration's server_id or --server-id); the "
       "table holds rows of server ids \"web1\", \"web2\""},
      {"more server ids than are named",
       true,
       AllIds{},
       {std::nullopt, twenty, {}},
       LogLevel::Warn,
       "No rows for server_id \"localhost\" (the configuration's server_id or --server-id); the "
       "table holds rows of server ids \"host0\", \"host1\", \"host2\", \"host3\", \"host4\", "
       "\"host5\", "
       "\"host6\", \"host7\", \"host8\", \"host9\", \"host10\", \"host11\", \"host12\", "
       "\"host13\", \"host14\", "
       "\"host15\", \"host16\", \"host17\", \"host18\", \"host19\", …"},
      {"a window after the rows",
       true,
       AllIds{},
       {before, {}, {}},
       LogLevel::Info,
       "No rows " + window + ": the database holds rows of server_id \"localhost\" " +
           span(before.first, before.last)},
      {"a gap in the rows",
       true,
       AllIds{},
       {around, {}, 3},
       LogLevel::Info,
       "No rows " + window + ", a gap in the rows of server_id \"localhost\", which run " +
           span(around.first, around.last)},
      {"an account with no rows where others have some",
       true,
       SingleId{71001},
       {around, {}, 1},
       LogLevel::Info,
       "No rows of KAP 71001 " + window + ": the window holds rows of 1 account"},
      {"the reseller's accounts",
       true,
       IdList{{71001, 71002}},
       {around, {}, 4},
       LogLevel::Info,
       "No rows of the reseller's accounts " + window + ": the window holds rows of 4 accounts"},
      {"no account in the window",
       true,
       SingleId{71001},
       {around, {}, 0},
       LogLevel::Info,
       "No rows " + window + ", a gap in the rows of server_id \"localhost\", which run " +
           span(around.first, around.last)},
  };
  for (const EmptyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunPlan plan;
    plan.superuser = c.superuser;
    plan.scope = c.scope;
    plan.needs_kap = true;
    plan.window = TimeWindow{FROM, TO};
    plan.server_id = "localhost";
    const EmptyReason reason = empty_reason(plan, c.facts);
    EXPECT_EQ(c.level, reason.level);
    EXPECT_EQ(c.text, reason.text);
  }
}

TEST(EmptyReason, OnlyAReportThatAskedForUsageAndHasNoneNeedsOne) {
  RunPlan plan;
  plan.needs_kap = true;
  plan.server_id = "localhost";
  RunData data;
  EXPECT_TRUE(needs_empty_reason(plan, data));
  // A default row is enough: what counts is that a usage row exists, not what it holds.
  data.usage_rows.emplace_back();
  EXPECT_FALSE(needs_empty_reason(plan, data));
  // Emptied again so that the next expectation fails on needs_kap alone; needs_kap is likewise
  // restored before the server id is dropped.
  data.usage_rows.clear();
  plan.needs_kap = false;  // reguard values alone
  EXPECT_FALSE(needs_empty_reason(plan, data));
  plan.needs_kap = true;
  plan.server_id.reset();  // a server id the caller may not select
  EXPECT_FALSE(needs_empty_reason(plan, data));
}

}  // namespace
}  // namespace kapstats_cli
