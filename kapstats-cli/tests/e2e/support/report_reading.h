// Readings of report documents for the tests, through a JSON parser.
#pragma once

#include <string>

namespace kapstats_cli::testing_support {

// The ids of the account records, "|", and those of the reseller records, comma-separated.
std::string record_ids(const std::string& document);

// "id:username/domain/reseller " for every account record, "|", then " id:name" for every
// reseller record.
std::string record_headers(const std::string& document);

}  // namespace kapstats_cli::testing_support
