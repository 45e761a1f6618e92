#include "kapstats_cli/comparison.h"

#include <algorithm>
#include <unordered_map>

#include "kapstats_cli/assemble.h"
#include "kapstats_core/saturating.h"
#include "kapstats_people/columns.h"
#include "kapstats_people/display_series.h"

namespace kapstats_cli {
namespace {

using kapstats_people::AccountRecord;
using kapstats_people::DetailRow;
using kapstats_people::EarlierValues;
using kapstats_people::Presence;
using kapstats_people::RecordList;
using kapstats_people::RecordVisitor;
using kapstats_people::ResellerRecord;

// A window's summary records, uncut, in its order.
struct WindowRecords {
  std::vector<AccountRecord> accounts;
  std::vector<ResellerRecord> resellers;
};

template <typename Record>
void order_by_window_values(Record& record, const RecordSettings& settings) {
  // Ordered by reguard's CPU, the value compared is the window's own mean, which the record shows.
  if constexpr (requires { record.mysql; }) {
    if (settings.order.mysql && record.mysql) record.order_value = record.mysql->cpu;
  }
}

WindowRecords window_records(const RunPlan& plan, const RecordSettings& settings,
                             const RunData& data) {
  RunPlan uncut = plan;
  uncut.ordering.limit = 0;
  WindowRecords records;
  RecordVisitor visitor;
  visitor.account = [&](const AccountRecord& record) {
    records.accounts.push_back(record);
    order_by_window_values(records.accounts.back(), settings);
  };
  visitor.reseller = [&](const ResellerRecord& record) { records.resellers.push_back(record); };
  document_records(uncut, settings, data)(visitor);
  return records;
}

template <typename Record>
EarlierValues earlier_values(const Record& record) {
  EarlierValues values;
  values.cells = record.cells;
  if constexpr (requires { record.mysql; }) values.mysql = record.mysql;
  values.order_value = record.order_value;
  return values;
}

// The ordering value a record had in the earlier window (0 without one).
template <typename Record>
double earlier_order(const Record& record) {
  return record.before ? record.before->order_value : 0.0;
}

// The records of one list of both windows, matched by id, in the comparison's order.
template <typename Record>
std::vector<Record> matched(std::vector<Record> now, const std::vector<Record>& before,
                            bool with_gone) {
  std::unordered_map<std::int64_t, const Record*> earlier;
  for (const Record& record : before) earlier.emplace(record.id, &record);
  std::vector<Record> both;
  std::vector<Record> added;
  for (Record& record : now) {
    const auto found = earlier.find(record.id);
    if (found == earlier.end()) {
      record.presence = Presence::New;
      added.push_back(std::move(record));
      continue;
    }
    record.before = earlier_values(*found->second);
    earlier.erase(found);
    both.push_back(std::move(record));
  }
  std::vector<Record> gone;
  if (with_gone) {
    for (const Record& record : before) {
      if (!earlier.contains(record.id)) continue;
      Record left = record;
      left.before = earlier_values(record);
      left.cells.clear();
      if constexpr (requires { left.mysql; }) left.mysql.reset();
      left.order_value = 0;
      left.presence = Presence::Gone;
      gone.push_back(std::move(left));
    }
  }
  const auto change = [](const Record& record) {
    return record.order_value - earlier_order(record);
  };
  std::stable_sort(both.begin(), both.end(), [&change](const Record& a, const Record& b) {
    if (change(a) != change(b)) return change(a) > change(b);
    return a.id < b.id;
  });
  std::stable_sort(added.begin(), added.end(), [](const Record& a, const Record& b) {
    if (a.order_value != b.order_value) return a.order_value > b.order_value;
    return a.id < b.id;
  });
  std::stable_sort(gone.begin(), gone.end(), [](const Record& a, const Record& b) {
    if (earlier_order(a) != earlier_order(b)) return earlier_order(a) > earlier_order(b);
    return a.id < b.id;
  });
  both.insert(both.end(), std::make_move_iterator(added.begin()),
              std::make_move_iterator(added.end()));
  both.insert(both.end(), std::make_move_iterator(gone.begin()),
              std::make_move_iterator(gone.end()));
  both.shrink_to_fit();
  return both;
}

// A detail report's rows of one window, made one at a time: the display series for people, else
// the document's buckets. It points at the rows the window's data holds (their elements stay
// where they are when the data is moved), and copies the little it needs besides.
std::shared_ptr<const ComparedRecords::Rows> window_rows(const RunPlan& plan,
                                                         const RecordSettings& settings,
                                                         const kapstats_people::ReportFrame& frame,
                                                         const RunData& data, bool for_people) {
  auto rows = std::make_shared<ComparedRecords::Rows>();
  if (for_people) {
    auto series = std::make_shared<std::vector<const kapstats_people::SeriesRow*>>();
    for (const kapstats_people::SeriesRow& row : data.display_rows) series->push_back(&row);
    rows->count = series->size();
    rows->row = [series, frame](std::size_t i) {
      return kapstats_people::detail_row_of(frame, *(*series)[i]);
    };
    return rows;
  }
  // The document's buckets that only the reguard history has come after the others: in time
  // order here, as the walk that pairs the windows' rows reads them.
  auto entries = std::make_shared<std::vector<const ReportEntry*>>();
  for (const ReportEntry& entry : data.rows.entries) entries->push_back(&entry);
  std::stable_sort(entries->begin(), entries->end(),
                   [](const ReportEntry* a, const ReportEntry* b) { return a->key < b->key; });
  rows->count = entries->size();
  rows->row = [entries, settings, unit = plan.time_unit,
               limits = data.limits_of(data.names.detail)](std::size_t i) {
    return detail_row(*(*entries)[i], settings, unit, limits);
  };
  return rows;
}

// The earlier values of a row: the earlier window's row, its bucket and span.
EarlierValues earlier_values_of(const DetailRow& row) {
  EarlierValues values;
  if (row.kap) values.cells = row.cells;
  values.mysql = row.mysql;
  values.from = row.from;
  values.to = row.to;
  values.span_from = row.span_from;
  values.span_to = row.span_to;
  return values;
}

// The value columns' changes, by their CSV keys.
template <typename Record>
JsonObject changes(const RecordSettings& settings, const Record& record) {
  JsonObject object;
  if (!record.before || record.cells.empty()) return object;
  const Record earlier = kapstats_people::earlier_record(record);
  for (const kapstats_people::ColumnSpec& column : settings.values) {
    if (column.group == kapstats_people::DocumentGroup::None) continue;
    const std::optional<kapstats_people::Change> change = kapstats_people::change_of(
        kapstats_people::value_of(column, record), kapstats_people::value_of(column, earlier));
    if (!change) continue;
    JsonObject member;
    if (change->counts) {
      member["absolute"] = kapstats_core::saturating_int64(change->absolute);
    } else {
      member["absolute"] = change->absolute;
    }
    if (change->relative) member["relative"] = *change->relative;
    object[column.key] = std::move(member);
  }
  return object;
}

// One record of the comparison in the document: its two windows' records, the changes and where
// the account has rows.
template <typename Record>
JsonObject compared_json(const RecordSettings& settings, const Record& record) {
  JsonObject object;
  if constexpr (requires { record.presence; }) {
    if (record.presence != Presence::Gone) object["now"] = record_json(record, settings);
    object["presence"] = record.presence == Presence::Both
                             ? std::string("both")
                             : std::string(kapstats_people::presence_word(record.presence));
  } else {
    object["now"] = record_json(record, settings);
  }
  if (record.before) {
    object["before"] = record_json(kapstats_people::earlier_record(record), settings);
  }
  JsonObject change = changes(settings, record);
  if (!change.empty()) object["change"] = std::move(change);
  return object;
}

}  // namespace

kapstats_people::RecordStream ComparedRecords::stream() const {
  return [this](const RecordVisitor& visitor) {
    if (detail) {
      if (visitor.open) visitor.open(RecordList::User);
      // Both windows' rows are in time order: the earlier row of each current one is found by
      // walking the earlier window's rows alongside.
      std::size_t j = 0;
      std::optional<DetailRow> earlier;
      for (std::size_t i = 0; visitor.row && i < now->count; ++i) {
        DetailRow row = now->row(i);
        const std::int64_t start = row.from - shift;
        while (j < before->count && (!earlier || earlier->from < start)) {
          earlier = before->row(j++);
        }
        if (earlier && earlier->from == start) row.before = earlier_values_of(*earlier);
        visitor.row(row);
      }
      if (visitor.close) visitor.close();
      return;
    }
    if (visitor.open) visitor.open(RecordList::Users);
    for (std::size_t i = 0; visitor.account && i < accounts.size(); ++i) {
      visitor.account(accounts[i]);
    }
    if (visitor.close) visitor.close();
    if (visitor.open) visitor.open(RecordList::Resellers);
    for (std::size_t i = 0; visitor.reseller && i < resellers.size(); ++i) {
      visitor.reseller(resellers[i]);
    }
    if (visitor.close) visitor.close();
  };
}

ComparedRecords compared_records(const RunPlan& plan, const RecordSettings& settings,
                                 const kapstats_people::ReportFrame& frame, const RunData& now,
                                 const RunData& before, bool for_people) {
  ComparedRecords records;
  const RunPlan earlier = earlier_plan(plan);
  if (is_detail_scope(plan.scope)) {
    records.detail = true;
    kapstats_people::ReportFrame earlier_frame = frame;
    earlier_frame.from = earlier.window.from;
    earlier_frame.to = earlier.window.to;
    records.now = window_rows(plan, settings, frame, now, for_people);
    records.before = window_rows(earlier, settings, earlier_frame, before, for_people);
    records.shift = plan.compare->shift;
    return records;
  }
  WindowRecords current = window_records(plan, settings, now);
  WindowRecords previous = window_records(earlier, settings, before);
  // A filter selects by the current window: an account it leaves out there is not gone.
  const bool with_gone = !plan.ordering.plain_filters() && !plan.ordering.rgd_usage_filter;
  records.accounts = matched(std::move(current.accounts), previous.accounts, with_gone);
  if (plan.ordering.limit != 0 && records.accounts.size() > plan.ordering.limit) {
    records.accounts.resize(plan.ordering.limit);
    records.accounts.shrink_to_fit();
  }
  records.resellers = matched(std::move(current.resellers), previous.resellers, with_gone);
  return records;
}

void write_comparison_document(const kapstats_people::ReportFrame& frame,
                               const RecordSettings& settings, const ComparedRecords& records,
                               std::int64_t now, const kapstats_core::ReguardStatus& reguard,
                               const TextSink& sink) {
  DocumentWriter writer(sink, "success", now);
  JsonObject windows;
  windows["from"] = frame.from;
  windows["to"] = frame.to;
  windows["before_from"] = frame.compare->from;
  windows["before_to"] = frame.compare->to;
  windows["shift"] = frame.compare->shift;
  if (frame.compare->history_first) windows["history_from"] = *frame.compare->history_first;
  writer.member("compare", windows);
  write_records(writer, records.stream(),
                [&settings](const auto& record) { return compared_json(settings, record); });
  writer.finish(reguard);
}

}  // namespace kapstats_cli
