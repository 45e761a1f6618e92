/*
 * Checks a report's text against a JSON Schema and turns the validator's findings into lines of
 * text. The schema is loaded on the first check that gets past JSON parsing and is then shared by
 * later ones. Problems in the document are returned, while an unreadable schema throws.
 */
#include "report_schema.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validation_results.hpp>
#include <valijson/validator.hpp>

namespace kapstats_cli::testing_support {
namespace {

// The schema, read and parsed once; a schema that cannot be read or parsed is a broken checkout.
const valijson::Schema& report_schema() {
  // A static local is initialised once, even with several threads; if the lambda throws, the next
  // call tries again.
  static const std::unique_ptr<valijson::Schema> schema = [] {
    std::ifstream file(KAPSTATS_REPORT_SCHEMA);
    if (!file) throw std::runtime_error("cannot read " KAPSTATS_REPORT_SCHEMA);
    const nlohmann::json document = nlohmann::json::parse(file);
    auto parsed = std::make_unique<valijson::Schema>();
    valijson::SchemaParser parser(valijson::SchemaParser::kDraft7);
    const valijson::adapters::NlohmannJsonAdapter adapter(document);
    parser.populateSchema(adapter, *parsed);
    return parsed;
  }();
  return *schema;
}

}  // namespace

std::vector<std::string> report_schema_errors(const std::string& document) {
  nlohmann::json value;
  try {
    // Only this parse is guarded, so a schema failure is not mistaken for a bad document.
    value = nlohmann::json::parse(document);
  } catch (const nlohmann::json::exception& error) {
    return {std::string("not JSON: ") + error.what()};
  }
  valijson::Validator validator;
  valijson::ValidationResults results;
  const valijson::adapters::NlohmannJsonAdapter target(value);
  if (validator.validate(report_schema(), target, &results)) return {};
  std::vector<std::string> errors;
  valijson::ValidationResults::Error error;
  // popError removes each error it hands out, which ends the loop.
  while (results.popError(error)) {
    std::string where;
    // The path steps are joined without a separator.
    for (const std::string& step : error.context) where += step;
    errors.push_back(where + ": " + error.description);
  }
  return errors;
}

}  // namespace kapstats_cli::testing_support
