// One run of orvane-statistics: from the parsed options to the text of the report document, in
// three steps: plan (decisions), gather (queries and helpers) and assemble (records and document).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <tl/expected.hpp>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/comparison.h"
#include "kapstats_cli/document.h"
#include "kapstats_cli/failure.h"
#include "kapstats_cli/host.h"
#include "kapstats_cli/report.h"
#include "kapstats_cli/run_plan.h"
#include "kapstats_people/records.h"

namespace kapstats_cli {

// Walks the steps of one run against the outside world of `host` and writes the document to
// `sink`, record by record: true for a report. A denial is written, whole, to `refusal` (the
// document's error form; `sink` when not given): false. The failure of the first step that
// failed instead, having written nothing (its whole cause chain goes to an ERROR diagnostic
// record). Prints nothing itself.
tl::expected<bool, Failure> run(const Cli& cli, const Host& host, const TextSink& sink,
                                const TextSink& refusal = nullptr);

// The report of a run for people: its frame, and what its records are made from, anew on each
// pass of a format (a format may read them more than once instead of holding them).
struct PeopleReport {
  RunPlan plan;
  RecordSettings settings;
  RunData data;
  kapstats_people::ReportFrame frame;
  std::optional<std::string> empty_reason;  // why the report has no rows, when it has none
  // With --compare: the records of both windows (a detail's made as they are read, from `data`
  // and `before`, the earlier window's data).
  std::shared_ptr<const ComparedRecords> compared = nullptr;
  std::shared_ptr<const RunData> before = nullptr;

  kapstats_people::RecordStream records() const;
};

// The steps of run up to the records, for the formats for people: the same decisions, queries and
// records as run, but for a summary's --limit, which lists that many accounts instead of cutting
// the query's rows, and a detail report's rows, which are its display series. A denial, or the
// failure of the first step that failed, instead.
tl::expected<std::variant<PeopleReport, Denial>, Failure> read_report(const Cli& cli,
                                                                      const Host& host);

// The error form of the document of `failure` (its outermost message), at the time of `host`'s
// clock and with its reguard status, and a line feed.
std::string failure_line(const Failure& failure, const Host& host);

}  // namespace kapstats_cli
