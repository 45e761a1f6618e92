// The one way a report's records travel, from where they are made to every writer (the JSON
// document and each format for people): a stream that hands them to a visitor in document
// order, as they are made, as often as a writer asks.
#pragma once

#include <functional>

#include "kapstats_people/report.h"

namespace kapstats_people {

// The record lists of a report, named as the document's members.
enum class RecordList { Users, Resellers, User };

// The member name of `list`: "users", "resellers" or "user".
const char* record_list_key(RecordList list);

// Receives the records of a report: each list opened, then its records, then closed. A summary
// opens Users then Resellers (both, even when empty); a detail report opens User. A member left
// empty is not called: its records are skipped.
struct RecordVisitor {
  std::function<void(RecordList list)> open;
  std::function<void(const AccountRecord& record)> account;
  std::function<void(const ResellerRecord& record)> reseller;
  std::function<void(const DetailRow& record)> row;
  std::function<void()> close;
};

// Hands a report's records to a visitor, anew on each call.
using RecordStream = std::function<void(const RecordVisitor& visitor)>;

}  // namespace kapstats_people
