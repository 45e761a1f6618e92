/*
 * Builds report entries by hand, turns them into account, reseller and detail records, and
 * compares the JSON text with literals. An entry only points to its usage and reguard rows, so the
 * helpers park those rows in storage that outlives the tests. Column names become settings, the
 * *_json helpers chain a record builder with record_json, and text_of writes the result out. Keys
 * appear in alphabetical order in the expected strings, so a new field has to be placed there by
 * name. The last test covers the conversion from double to a 64-bit integer on its own.
 */
#include "kapstats_cli/report_records.h"
#include "kapstats_core/saturating.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "kapstats_cli/kap_id.h"

namespace kapstats_cli {
namespace {

using kapstats_db::Resource;
using kapstats_plugins::UserIndex;
using kapstats_plugins::UserInfo;

// An id that no account on a test machine has.
constexpr std::int64_t NO_SUCH_UID = 987654321;

std::string text_of(const JsonObject& record) {
  std::string out;
  write_json(record, out);
  return out;
}

// Rows that live as long as the test program, for entries to point to.
template <typename Row>
const Row* kept(const Row& row) {
  // One deque for each Row type. push_back on a deque leaves the elements already in it where they
  // are, so pointers handed out earlier stay valid; a vector could move them when it grows.
  static std::deque<Row> rows;
  rows.push_back(row);
  return &rows.back();
}

// Of the four numbers of a resource, the first is expected back as usage, the third as limit and
// the fourth as the fault count; the second shows up in none of the expected texts. The fractions
// in the fault counts are there to show truncation: 1.9 is reported as 1.
ReportEntry usage_entry(std::int64_t key) {
  kapstats_db::UsageRow usage;
  usage.id = key;
  usage[Resource::Cpu] = {25.5, 90, 100, 3.0};
  usage[Resource::VMem] = {2.5, 9, 1024, 0};
  usage[Resource::Io] = {7, 8, 1024, 1.9};
  return ReportEntry{kept(usage), nullptr, key};
}

ReportEntry with_rgd(ReportEntry entry, double sum_cpu) {
  kapstats_db::RgdRow rgd;
  rgd.uid = entry.key;
  rgd.sum_cpu = sum_cpu;
  rgd.sum_read = 1.5;
  rgd.sum_write = 0.25;
  rgd.limit_cpu_on_period_end = 150;
  rgd.limit_read_on_period_end = 2;
  rgd.limit_write_on_period_end = 3;
  entry.rgd_row = kept(rgd);
  return entry;
}

// Accounts known to the system, as the records see them.
const kapstats_core::Accounts& system_accounts() {
  // Holds root as 0 and res1 as 321, the remainder of NO_SUCH_UID by 1000. NO_SUCH_UID itself is
  // left out on purpose of the lookups that must find no name.
  static const kapstats_core::InMemoryAccounts accounts = [] {
    kapstats_core::InMemoryAccounts table;
    table.add("root", 0);
    table.add("res1", NO_SUCH_UID % 1000);
    return table;
  }();
  return accounts;
}

RecordSettings settings(const std::vector<std::string>& names, bool with_mysql) {
  std::vector<ReportColumn> columns;
  for (const std::string& name : names) columns.push_back(kapstats_people::column_named(name));
  return record_settings(columns, with_mysql, RESELLER_ID_OFFSET, {});
}

// The records in their document form, named as given.
JsonObject account_json(const ReportEntry& entry, const RecordSettings& settings,
                        const UserInfo* info, const std::optional<std::string>& name,
                        const std::optional<RgdLimitPair>& limits, const UserIndex& index) {
  return record_json(account_record(entry, settings, info, name, limits, index), settings);
}

JsonObject reseller_json(const ReportEntry& entry, const RecordSettings& settings,
                         const std::optional<std::string>& owner_name) {
  return record_json(reseller_record(entry, settings, owner_name), settings);
}

JsonObject detail_json(const ReportEntry& entry, const RecordSettings& settings,
                       std::int64_t time_unit, const std::optional<RgdLimitPair>& limits) {
  return record_json(detail_row(entry, settings, time_unit, limits), settings);
}

// Records take their domain and reseller from here, while the user name is passed to account_json
// separately, as decided_name would have chosen it.
const UserInfo ALICE{NO_SUCH_UID, "alice", "alice@example.com", "alice.example", "en",
                     "res1",      "Alice"};

TEST(AccountRecord, KapColumnsWithScalingAndFaultCounts) {
  const JsonObject record =
      account_json(usage_entry(NO_SUCH_UID), settings({"cpu", "vmem", "io", "cpu"}, false), &ALICE,
                   "alice", std::nullopt, UserIndex());
  EXPECT_EQ(
      R"({"domain":"alice.example","faults":{"cpu":{"kap":3},"io":{"kap":1},"vmem":{"kap":0}},)"
      R"("id":987654321,"limits":{"cpu":{"kap":100.0},"io":{"kap":1024.0},)"
      R"("vmem":{"kap":4194304.0}},"reseller":"res1","usage":{"cpu":{"kap":25.5},)"
      R"("io":{"kap":7.0},"vmem":{"kap":10240.0}},"username":"alice"})",
      text_of(record));
}

// The mysql column adds both a cpu and an io value, so io appears although only cpu was asked for.
// Limits come from the reguard row, 150 and 5242880, and the helper's pair of 999 is ignored while
// that row exists.
TEST(AccountRecord, CpuAndMysqlWithReguardRow) {
  const JsonObject record =
      account_json(with_rgd(usage_entry(NO_SUCH_UID), 12.34), settings({"cpu", "mysql"}, true),
                   &ALICE, "alice", RgdLimitPair{999, 999}, UserIndex());
  EXPECT_EQ(
      R"({"domain":"alice.example","faults":{"cpu":{"kap":3}},"id":987654321,)"
      R"("limits":{"cpu":{"kap":100.0,"mysql":150},"io":{"mysql":5242880}},"reseller":"res1",)"
      R"("usage":{"cpu":{"kap":25.5,"mysql":12.3},"io":{"mysql":1835008}},"username":"alice"})",
      text_of(record));
}

// With mysql as the only column, cpu and io still carry a kap value of 0.0 beside the mysql one,
// but the record has no faults group at all.
TEST(AccountRecord, OnlyMysqlGivesKapZeroAndNoFaults) {
  ReportEntry entry = with_rgd(ReportEntry{}, 12.35);
  entry.key = NO_SUCH_UID;
  const JsonObject record =
      account_json(entry, settings({"mysql"}, true), &ALICE, "alice", std::nullopt, UserIndex());
  EXPECT_EQ(R"({"domain":"alice.example","id":987654321,"limits":{"cpu":{"kap":0.0,"mysql":150},)"
            R"("io":{"kap":0.0,"mysql":5242880}},"reseller":"res1","usage":{"cpu":{"kap":0.0,)"
            R"("mysql":12.4},"io":{"kap":0.0,"mysql":1835008}},"username":"alice"})",
            text_of(record));
}

// Without a reguard row the helper's pair supplies the limits, and its io limit is already in the
// unit of the report: 2048 goes out as 2048, not multiplied again. The missing usage is 0.0 for
// cpu and a whole 0 for io.
TEST(AccountRecord, HelperLimitsWithoutReguardRow) {
  const JsonObject record =
      account_json(usage_entry(NO_SUCH_UID), settings({"io", "mysql"}, true), &ALICE, "alice",
                   RgdLimitPair{150, 2 * 1024.0}, UserIndex());
  const std::string text = text_of(record);
  EXPECT_NE(std::string::npos,
            text.find(R"("limits":{"cpu":{"mysql":150},"io":{"kap":1024.0,"mysql":2048}})"))
      << text;
  EXPECT_NE(std::string::npos,
            text.find(R"("usage":{"cpu":{"mysql":0.0},"io":{"kap":7.0,"mysql":0}})"))
      << text;
}

// One decimal, with halves going away from zero: 0.05 gives 0.1 and -0.05 gives -0.1. The double
// nearest to 12.35 lies slightly below it, so formatting it directly to one decimal would give
// 12.3 rather than the expected 12.4. A whole 7 keeps its decimal as 7.0.
TEST(AccountRecord, MysqlCpuRounding) {
  struct Case {
    double sum_cpu;
    const char* shown;
  };
  const Case cases[] = {
      {12.34, "12.3"}, {12.35, "12.4"}, {0.05, "0.1"}, {-0.05, "-0.1"}, {7, "7.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sum_cpu);
    ReportEntry entry = with_rgd(ReportEntry{}, c.sum_cpu);
    entry.key = NO_SUCH_UID;
    const JsonObject record =
        account_json(entry, settings({"mysql"}, true), &ALICE, "alice", std::nullopt, UserIndex());
    const std::string text = text_of(record);
    EXPECT_NE(std::string::npos,
              text.find(std::string(R"("cpu":{"kap":0.0,"mysql":)") + c.shown + "}"))
        << c.sum_cpu << " " << text;
  }
}

// A column name that matches no resource is not dropped: foo gets the same zero groups as cpu does
// when the entry has no usage row.
TEST(AccountRecord, UnknownColumnAndEntryWithoutUsage) {
  ReportEntry entry;
  entry.key = NO_SUCH_UID;
  const JsonObject record = account_json(entry, settings({"foo", "cpu"}, false), nullptr,
                                         std::nullopt, std::nullopt, UserIndex());
  EXPECT_EQ(R"({"domain":"N/A","faults":{"cpu":{"kap":0},"foo":{"kap":0}},"id":987654321,)"
            R"("limits":{"cpu":{"kap":0.0},"foo":{"kap":0.0}},"reseller":"N/A",)"
            R"("usage":{"cpu":{"kap":0.0},"foo":{"kap":0.0}},"username":"N/A"})",
            text_of(record));
}

TEST(AccountRecord, HeaderFallbacks) {
  const UserInfo empty_texts{NO_SUCH_UID, "", "", "", "", "", ""};
  // The index knows root under uid 1 while the cases ask for key 0, so the reseller can only be
  // found through the name. The case with an empty record shows that the index is not consulted
  // once a record exists: its reseller is N/A, not rootres.
  const UserIndex index({UserInfo{1, "root", "", "", "", "rootres", ""}});
  struct Case {
    std::int64_t key;
    const UserInfo* info;
    std::optional<std::string> name;  // as decided_name gives it
    const char* header;
  };
  const Case cases[] = {
      // No record, no system account: every text "N/A".
      {NO_SUCH_UID, nullptr, std::nullopt,
       R"({"domain":"N/A","id":987654321,"limits":{},"reseller":"N/A","usage":{},)"
       R"("username":"N/A"})"},
      // A record with empty texts: domain and reseller "N/A", the name from the system.
      {0, &empty_texts, "root",
       R"({"domain":"N/A","id":0,"limits":{},"reseller":"N/A","usage":{},"username":"root"})"},
      // No record: the system name, then the index, whose empty domain stays empty.
      {0, nullptr, "root",
       R"({"domain":"","id":0,"limits":{},"reseller":"rootres","usage":{},"username":"root"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    ReportEntry entry;
    entry.key = c.key;
    EXPECT_EQ(c.header, text_of(account_json(entry, settings({}, false), c.info, c.name,
                                             std::nullopt, index)));
  }
}

// An empty panel name counts as no name. The system lookup goes by the uid argument and not by the
// record's: the record with empty texts carries NO_SUCH_UID, yet asking for 0 yields root.
TEST(DecidedName, ThePanelsNameElseTheSystemsElseNone) {
  const UserInfo empty_texts{NO_SUCH_UID, "", "", "", "", "", ""};
  EXPECT_EQ("alice", decided_name(NO_SUCH_UID, &ALICE, system_accounts()));
  EXPECT_EQ("root", decided_name(0, &empty_texts, system_accounts()));
  EXPECT_EQ("root", decided_name(0, nullptr, system_accounts()));
  EXPECT_EQ(std::nullopt, decided_name(NO_SUCH_UID, nullptr, system_accounts()));
  EXPECT_EQ(std::nullopt, decided_name(NO_SUCH_UID, &empty_texts, system_accounts()));
}

// The key is the offset plus 321, that is 1000000321. The entry carries a reguard row, but a
// reseller's record shows none of it.
TEST(ResellerRecord, NameAndKapGroupsOnly) {
  const std::int64_t id = RESELLER_ID_OFFSET + NO_SUCH_UID % 1000;
  ReportEntry entry = with_rgd(usage_entry(id), 1);
  const UserInfo owner{NO_SUCH_UID % 1000, "res1", "", "", "", "", ""};
  EXPECT_EQ(R"({"faults":{"cpu":{"kap":3}},"id":1000000321,"limits":{"cpu":{"kap":100.0}},)"
            R"("name":"res1","usage":{"cpu":{"kap":25.5}}})",
            text_of(reseller_json(entry, settings({"cpu", "mysql"}, false), "res1")));
  EXPECT_EQ(R"({"id":1000000321,"limits":{},"name":"N/A","usage":{}})",
            text_of(reseller_json(entry, settings({}, false), std::nullopt)));
  // An account record whose key is a reseller id takes the reseller form.
  EXPECT_EQ(
      R"({"id":1000000321,"limits":{},"name":"res1","usage":{}})",
      text_of(account_json(entry, settings({}, true), &owner, "res1", std::nullopt, UserIndex())));
}

// A bucket runs from its key to the key plus the time unit: 1714567200 + 300 = 1714567500. Since
// io is a requested column here, cpu holds the mysql value alone, without a kap zero.
TEST(DetailRow, BucketBoundsAndMysql) {
  ReportEntry entry = with_rgd(usage_entry(1714567200), 2.0);
  EXPECT_EQ(R"({"faults":{"io":{"kap":1}},"from":1714567200,"limits":{"cpu":{"mysql":150},)"
            R"("io":{"kap":1024.0,"mysql":5242880}},"to":1714567500,"usage":{"cpu":{"mysql":2.0},)"
            R"("io":{"kap":7.0,"mysql":1835008}}})",
            text_of(detail_json(entry, settings({"io", "mysql"}, true), 300, std::nullopt)));
}

// Adding INT64_MAX to the key would overflow a signed integer, which is undefined behaviour in
// C++, so the end must stop at 9223372036854775807.
TEST(DetailRow, ABucketEndsAtTheLastSecondAtMost) {
  ReportEntry entry = with_rgd(ReportEntry{}, 2.0);
  entry.key = 1714564805;  // a reguard row's own time, not a bucket start
  const std::string text =
      text_of(detail_json(entry, settings({}, false), INT64_MAX, std::nullopt));
  EXPECT_EQ(R"({"from":1714564805,"limits":{},"to":9223372036854775807,"usage":{}})", text);
}

// Converting a double outside the target's range is undefined in C++, hence the explicit edges.
// INT64_MAX has no exact double; the nearest is 2^63, which must saturate. The largest double
// below it, 2^63 - 1024 = 9223372036854774784, must still convert exactly. NaN gives 0.
TEST(SaturatingInt64, TruncatesAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(3, kapstats_core::saturating_int64(3.9));
  EXPECT_EQ(-3, kapstats_core::saturating_int64(-3.9));
  EXPECT_EQ(0, kapstats_core::saturating_int64(std::nan("")));
  EXPECT_EQ(INT64_MAX, kapstats_core::saturating_int64(inf));
  EXPECT_EQ(INT64_MAX, kapstats_core::saturating_int64(9223372036854775808.0));
  EXPECT_EQ(INT64_MIN, kapstats_core::saturating_int64(-inf));
  EXPECT_EQ(INT64_MIN, kapstats_core::saturating_int64(-9223372036854775808.0));
  EXPECT_EQ(9223372036854774784, kapstats_core::saturating_int64(9223372036854774784.0));
}

}  // namespace
}  // namespace kapstats_cli
