// Where a run's text goes and what it ends with. The report goes out as it is made: the document
// as its records are made, a format for people as it writes. A FILE of --output is replaced only
// once the report is whole; a report that could not be delivered whole is a failure, whatever the
// format. With --output only a report takes the file's place: the document of a denial or a
// failure goes to standard output instead, the file is left as it was, and the status says so.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/host.h"
#include "kapstats_core/descriptor_writer.h"
#include "kapstats_core/report_output.h"
#include "kapstats_core/text_sink.h"

namespace kapstats_cli {

// Where one run's text may go.
struct Outlets {
  kapstats_core::ReportOutput& report;               // the report (standard output or --output)
  kapstats_core::DescriptorWriter& standard_output;  // a refused run's document under --output
  kapstats_core::TextSink standard_error;
  // The width a table is fitted to: a terminal's, when the report goes to one.
  std::optional<std::size_t> width;
};

// Runs the report of `cli` (the document with --json, else the format for people) and delivers
// it to `outlets`: the exit status. 0 for a delivered report, and without --output for the
// document of a denial or a failure; 1 for a refused run under --output, a failure for people,
// and a report that could not be delivered whole (its reason one line on standard error).
int deliver_run(const Cli& cli, const Host& host, Outlets& outlets);

// The line a report that could not be written leaves on standard error.
std::string output_failure_line(const std::string& reason);

}  // namespace kapstats_cli
