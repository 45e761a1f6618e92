// One run of orvane-statistics: from the parsed options to the text of the report document.
#pragma once

#include <string>

#include <tl/expected.hpp>

#include "kapstats_cli/cli.h"
#include "kapstats_cli/failure.h"

namespace kapstats_cli {

// Walks the steps of one run and returns the document text (a report, or a denial in the
// document's error form), or the failure of the first step that failed. Prints nothing.
tl::expected<std::string, Failure> run(const Cli& cli);

// The line that main prints for the outcome of `run`: the document, or the error form with the
// failure's outermost message. Ends with a line feed.
std::string outcome_line(const tl::expected<std::string, Failure>& outcome);

}  // namespace kapstats_cli
