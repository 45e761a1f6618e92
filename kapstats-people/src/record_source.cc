/*
 * Replays an in-memory report to a sink: accounts, then resellers, then rows.
 */
#include "kapstats_people/render.h"

namespace kapstats_people {

RecordSource held_records(const Report& report) {
  // Captures by reference, so the report must outlive the returned source.
  return [&report](const RecordSink& sink) {
    if (sink.account) {
      for (const AccountRecord& record : report.users) sink.account(record);
    }
    if (sink.reseller) {
      for (const ResellerRecord& record : report.resellers) sink.reseller(record);
    }
    if (sink.row) {
      for (const DetailRow& record : report.rows) sink.row(record);
    }
  };
}

}  // namespace kapstats_people
