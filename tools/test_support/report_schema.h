// The published JSON Schema of the report (docs/report.schema.json), for the tests that hold every
// document the program prints against it.
#pragma once

#include <string>
#include <vector>

namespace kapstats_cli::testing_support {

// What is wrong with `document` (the text of one JSON value) by the schema: one line per problem,
// naming where it is; empty when the document is valid. Text that is not JSON is one problem.
std::vector<std::string> report_schema_errors(const std::string& document);

}  // namespace kapstats_cli::testing_support
