/*
 * Merges usage rows and reguard rows into one list of entries, keyed by account in a summary and
 * by time in detail. combine_rows filters and sorts out pointers to the rows, then join pairs
 * them. The entries and reseller_rows point into the deques passed in, so those must outlive the
 * result and keep their elements.
 */
#include "kapstats_cli/row_combination.h"

#include <unordered_map>

#include "kapstats_cli/kap_id.h"

namespace kapstats_cli {
namespace {

using kapstats_db::RgdRow;
using kapstats_db::UsageRow;

// Both overloads must return the same kind of key for a given detail flag, or join would match
// times with account ids.
std::int64_t key_of(const UsageRow& row, bool detail) { return detail ? row.from : row.id; }
std::int64_t key_of(const RgdRow& row, bool detail) { return detail ? row.ts : row.uid; }

void put(ReportEntry& entry, const UsageRow* row) { entry.usage = row; }

void put(ReportEntry& entry, const RgdRow* row) { entry.rgd_row = row; }

// A full outer join that keeps order: primary rows come first in their own order, then the
// secondary rows without a partner. Each key yields one entry, taken from its first primary row.
template <typename Primary, typename Secondary>
std::vector<ReportEntry> join(const std::vector<const Primary*>& primary,
                              const std::vector<const Secondary*>& secondary, bool detail) {
  // Later rows overwrite earlier ones, so a primary row is paired with the last secondary row of
  // its key.
  std::unordered_map<std::int64_t, const Secondary*> last_of_key;
  for (const Secondary* row : secondary) last_of_key[key_of(*row, detail)] = row;
  std::unordered_set<std::int64_t> seen;
  std::vector<ReportEntry> entries;
  for (const Primary* row : primary) {
    const std::int64_t key = key_of(*row, detail);
    if (!seen.insert(key).second) continue;
    ReportEntry entry;
    entry.key = key;
    put(entry, row);
    auto match = last_of_key.find(key);
    if (match != last_of_key.end()) put(entry, match->second);
    entries.push_back(std::move(entry));
  }
  // Keys already in seen were paired above. Among unmatched secondary rows with the same key, the
  // first one makes the entry.
  for (const Secondary* row : secondary) {
    const std::int64_t key = key_of(*row, detail);
    if (!seen.insert(key).second) continue;
    ReportEntry entry;
    entry.key = key;
    put(entry, row);
    entries.push_back(std::move(entry));
  }
  return entries;
}

template <typename Row>
std::vector<const Row*> pointers(const std::deque<Row>& rows) {
  std::vector<const Row*> result;
  result.reserve(rows.size());
  for (const Row& row : rows) result.push_back(&row);
  return result;
}

// The summary's cross-filters: usage rows of accounts with reguard rows (reguard usage filter),
// then reguard rows of accounts still among the usage rows (plain filters).
void cross_filter(std::vector<const UsageRow*>& usage, std::vector<const RgdRow*>& rgd,
                  const CombineOptions& options) {
  // With usage of accounts 1 and 2 and reguard rows of 2 and 3, this step leaves usage 2. If the
  // plain filters are on as well, the next step drops reguard row 3, because it works on the usage
  // list as already reduced.
  if (options.rgd_usage_filter) {
    std::unordered_set<std::int64_t> with_rgd;
    for (const RgdRow* row : rgd) with_rgd.insert(row->uid);
    std::erase_if(usage, [&with_rgd](const UsageRow* row) { return !with_rgd.contains(row->id); });
  }
  if (options.plain_filters) {
    std::unordered_set<std::int64_t> with_usage;
    for (const UsageRow* row : usage) with_usage.insert(row->id);
    std::erase_if(rgd, [&with_usage](const RgdRow* row) { return !with_usage.contains(row->uid); });
  }
}

}  // namespace

std::vector<ReportEntry> join_rows(const std::vector<const UsageRow*>& primary,
                                   const std::vector<const RgdRow*>& secondary, bool detail) {
  return join(primary, secondary, detail);
}

std::vector<ReportEntry> join_rows(const std::vector<const RgdRow*>& primary,
                                   const std::vector<const UsageRow*>& secondary, bool detail) {
  return join(primary, secondary, detail);
}

CombinedRows combine_rows(const std::deque<UsageRow>& usage_rows,
                          const std::deque<RgdRow>& rgd_rows, const CombineOptions& options,
                          const std::unordered_set<std::int64_t>& admin_ids) {
  std::vector<const UsageRow*> usage = pointers(usage_rows);
  std::vector<const RgdRow*> rgd = pointers(rgd_rows);
  CombinedRows combined;
  // Detail returns before the filters, the admin check and the reseller split, so reseller_rows
  // stays empty; its keys are times, to which none of these apply.
  if (options.detail) {
    combined.entries = join_rows(usage, rgd, true);
    return combined;
  }
  cross_filter(usage, rgd, options);
  const std::int64_t offset = options.reseller_id_offset;
  // Runs after cross_filter, so an admin's usage row still counts there as a partner for its
  // reguard row. The check uses owner_uid and not the raw id, because reseller ids are shifted by
  // the offset.
  std::erase_if(usage, [&admin_ids, offset](const UsageRow* row) {
    return admin_ids.contains(owner_uid(row->id, offset));
  });
  std::vector<const UsageRow*> accounts;
  // Reseller rows leave the join here and keep their order in a list of their own.
  for (const UsageRow* row : usage) {
    if (is_reseller_id(row->id, offset)) {
      combined.reseller_rows.push_back(row);
    } else {
      accounts.push_back(row);
    }
  }
  // The primary side sets the order of the entries, so ordering by a reguard value needs the
  // reguard rows first. Either way rows found on one side only are kept.
  combined.entries =
      options.mysql_ordering ? join_rows(rgd, accounts, false) : join_rows(accounts, rgd, false);
  return combined;
}

}  // namespace kapstats_cli
