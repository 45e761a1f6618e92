/*
 * Condenses a report document into one line that a test can compare with a literal. Text that is
 * not JSON becomes an empty object, so it reads like a document without records, "|", while a
 * record lacking an expected field throws.
 */
#include "report_reading.h"

#include <nlohmann/json.hpp>

namespace kapstats_cli::testing_support {
namespace {

// The document, or an empty object for text that is not JSON.
nlohmann::json parsed(const std::string& document) {
  // With exceptions turned off the parser returns a discarded value, which the next line replaces.
  nlohmann::json json = nlohmann::json::parse(document, nullptr, false);
  return json.is_discarded() ? nlohmann::json::object() : json;
}

std::string ids_of(const nlohmann::json& document, const char* member) {
  std::string ids;
  // Indexing a const document by a missing key is undefined, so the member is tested first.
  if (!document.contains(member)) return ids;
  for (const nlohmann::json& record : document[member]) {
    ids += (ids.empty() ? "" : ",") + std::to_string(record.at("id").get<std::int64_t>());
  }
  return ids;
}

}  // namespace

std::string record_ids(const std::string& document) {
  const nlohmann::json json = parsed(document);
  return ids_of(json, "users") + "|" + ids_of(json, "resellers");
}

std::string record_headers(const std::string& document) {
  const nlohmann::json json = parsed(document);
  std::string result;
  for (const nlohmann::json& record : json.value("users", nlohmann::json::array())) {
    result += std::to_string(record.at("id").get<std::int64_t>()) + ":" +
              record.at("username").get<std::string>() + "/" +
              record.at("domain").get<std::string>() + "/" +
              record.at("reseller").get<std::string>() + " ";
  }
  result += "|";
  for (const nlohmann::json& record : json.value("resellers", nlohmann::json::array())) {
    result += " " + std::to_string(record.at("id").get<std::int64_t>()) + ":" +
              record.at("name").get<std::string>();
  }
  return result;
}

}  // namespace kapstats_cli::testing_support
