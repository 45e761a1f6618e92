/*
 * Feeds small hand-made lists of usage and reguard rows to combine_rows and compares the entries
 * that come back, in order. A helper builds each kind of row, summary() gives the base options,
 * and shape() turns entries into short strings, so that one comparison covers the key, the sides
 * present, the reguard row chosen and the order. The tests go through summary mode with its
 * filters, resellers and administrators, and end with detail mode, where the key is a time instead
 * of an account.
 */
#include "kapstats_cli/row_combination.h"

#include <gtest/gtest.h>

#include <deque>

#include "kapstats_cli/kap_id.h"

namespace kapstats_cli {
namespace {

using kapstats_db::RgdRow;
using kapstats_db::UsageRow;

UsageRow usage(std::int64_t id, std::int64_t from = 0, double cpu = 0) {
  UsageRow row;
  row.id = id;
  row.from = from;
  row[kapstats_db::Resource::Cpu].average = cpu;
  return row;
}

RgdRow rgd(std::int64_t uid, std::int64_t ts, double sum_cpu = 0) {
  RgdRow row;
  row.uid = uid;
  row.ts = ts;
  row.sum_cpu = sum_cpu;
  return row;
}

// Each entry as "key:u" (usage only), "key:r<ts>" (reguard only) or "key:u+r<ts>".
std::vector<std::string> shape(const std::vector<ReportEntry>& entries) {
  std::vector<std::string> result;
  for (const ReportEntry& e : entries) {
    std::string text = std::to_string(e.key) + ":";
    // A null pointer marks a side without a row, so "1003:r100" means that key 1003 has no usage
    // row.
    if (e.usage != nullptr) text += "u";
    if (e.usage != nullptr && e.rgd_row != nullptr) text += "+";
    if (e.rgd_row != nullptr) text += "r" + std::to_string(e.rgd_row->ts);
    result.push_back(text);
  }
  return result;
}

// Options for a summary joined by account. Fields not set here keep their defaults, and a test
// switches on the one it is about.
CombineOptions summary() {
  CombineOptions options;
  options.reseller_id_offset = RESELLER_ID_OFFSET;
  return options;
}

TEST(CombineRows, BothListsEmpty) {
  const CombinedRows combined = combine_rows({}, {}, summary(), {});
  EXPECT_TRUE(combined.entries.empty());
  EXPECT_TRUE(combined.reseller_rows.empty());
}

TEST(CombineRows, SummaryJoinsByAccount) {
  // 1002 has two reguard rows; 1003 has reguard rows only.
  const std::deque<UsageRow> usage_rows = {usage(1001), usage(1002)};
  const std::deque<RgdRow> rgd_rows = {rgd(1002, 100), rgd(1003, 100), rgd(1003, 200),
                                       rgd(1002, 200)};
  // With usage rows leading, a joined account takes its last reguard row, so 1002 gets 200
  // although 100 comes earlier, while 1003, which has no usage row, keeps its first.
  EXPECT_EQ((std::vector<std::string>{"1001:u", "1002:u+r200", "1003:r100"}),
            shape(combine_rows(usage_rows, rgd_rows, summary(), {}).entries));
  CombineOptions mysql_ordering = summary();
  mysql_ordering.mysql_ordering = true;
  // Here the reguard rows lead: 1002 now keeps its first row, 100, and the usage-only 1001 moves
  // to the end.
  EXPECT_EQ((std::vector<std::string>{"1002:u+r100", "1003:r100", "1001:u"}),
            shape(combine_rows(usage_rows, rgd_rows, mysql_ordering, {}).entries));
}

TEST(CombineRows, FirstPrimaryRowOfAKeyCounts) {
  const std::deque<UsageRow> usage_rows = {usage(1001, 0, 1.5), usage(1001, 0, 9.5)};
  const CombinedRows combined = combine_rows(usage_rows, {}, summary(), {});
  ASSERT_EQ(1u, combined.entries.size());
  EXPECT_EQ(1.5, (*combined.entries[0].usage)[kapstats_db::Resource::Cpu].average);
}

TEST(CombineRows, CrossFilters) {
  const std::deque<UsageRow> usage_rows = {usage(1001), usage(1002)};
  const std::deque<RgdRow> rgd_rows = {rgd(1002, 100), rgd(1003, 100)};
  CombineOptions by_mysql_usage = summary();
  // Drops accounts without a reguard row, here 1001.
  by_mysql_usage.rgd_usage_filter = true;
  EXPECT_EQ((std::vector<std::string>{"1002:u+r100", "1003:r100"}),
            shape(combine_rows(usage_rows, rgd_rows, by_mysql_usage, {}).entries));
  CombineOptions by_fault = summary();
  // The reverse: an account without a usage row goes, here 1003.
  by_fault.plain_filters = true;
  EXPECT_EQ((std::vector<std::string>{"1001:u", "1002:u+r100"}),
            shape(combine_rows(usage_rows, rgd_rows, by_fault, {}).entries));
  by_fault.rgd_usage_filter = true;  // both: the second filter sees what the first kept
  EXPECT_EQ((std::vector<std::string>{"1002:u+r100"}),
            shape(combine_rows(usage_rows, rgd_rows, by_fault, {}).entries));
}

TEST(CombineRows, ResellersAndAdministrators) {
  // NO_ACCOUNT_ID, 4294967295, lies above the reseller offset too, yet it must stay among the
  // accounts and not be split off as a reseller.
  const std::deque<UsageRow> usage_rows = {usage(RESELLER_ID_OFFSET + 500), usage(1001),
                                           usage(NO_ACCOUNT_ID), usage(RESELLER_ID_OFFSET + 7),
                                           usage(500)};
  const std::deque<RgdRow> rgd_rows = {rgd(500, 1)};
  CombinedRows combined = combine_rows(usage_rows, rgd_rows, summary(), {});
  EXPECT_EQ((std::vector<std::string>{"1001:u", "4294967295:u", "500:u+r1"}),
            shape(combined.entries));
  ASSERT_EQ(2u, combined.reseller_rows.size());
  // Reseller rows keep their input order and their full id, offset included.
  EXPECT_EQ(RESELLER_ID_OFFSET + 500, combined.reseller_rows[0]->id);
  EXPECT_EQ(RESELLER_ID_OFFSET + 7, combined.reseller_rows[1]->id);
  // An administrator's own row and reseller row go; its reguard rows stay.
  combined = combine_rows(usage_rows, rgd_rows, summary(), {500});
  EXPECT_EQ((std::vector<std::string>{"1001:u", "4294967295:u", "500:r1"}),
            shape(combined.entries));
  ASSERT_EQ(1u, combined.reseller_rows.size());
  EXPECT_EQ(RESELLER_ID_OFFSET + 7, combined.reseller_rows[0]->id);
}

TEST(CombineRows, DetailJoinsByBucketStart) {
  CombineOptions detail = summary();
  detail.detail = true;
  detail.rgd_usage_filter = detail.plain_filters = true;  // no filtering in detail mode
  const std::deque<UsageRow> usage_rows = {usage(1001, 600), usage(1001, 900)};
  // No usage row starts at 960, so that reguard row gets an entry of its own after the joined
  // ones. The joined entries follow the usage rows, although the reguard list has 900 before 600.
  const std::deque<RgdRow> rgd_rows = {rgd(1001, 900), rgd(1001, 960), rgd(1001, 600)};
  const CombinedRows combined = combine_rows(usage_rows, rgd_rows, detail, {1001});
  EXPECT_EQ((std::vector<std::string>{"600:u+r600", "900:u+r900", "960:r960"}),
            shape(combined.entries));
  EXPECT_TRUE(combined.reseller_rows.empty());
}

}  // namespace
}  // namespace kapstats_cli
