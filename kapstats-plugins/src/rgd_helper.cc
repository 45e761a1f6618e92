/*
 * Asks the helper for the limits of the given names and turns its JSON answer into a map keyed by
 * name. rgd_limits runs the process and hands its output to read_rgd_limits, which reads the
 * members of the top-level object one by one through the RGD_LIMITS_FIELDS table. Failures travel
 * as strings: a runner error is passed on unchanged, while a parse error gains a prefix and an
 * excerpt of the answer.
 */
#include "kapstats_plugins/rgd_helper.h"

#include "json_reader.h"
#include "kapstats_plugins/helper_runner.h"

namespace kapstats_plugins {
namespace {

// RGD_LIMITS_MIN_VALUES counts the first three rows, so keep the two in step when a row is added
// or moved.
constexpr RecordField<RgdLimits> RGD_LIMITS_FIELDS[] = {
    {"cpu", false,
     [](JsonReader& reader, const JsonNode& node, RgdLimits& limits) {
       return set_field(reader.number_or_null(node), limits.cpu);
     }},
    {"io", false,
     [](JsonReader& reader, const JsonNode& node, RgdLimits& limits) {
       return set_field(reader.number_or_null(node), limits.io);
     }},
    {"error", false,
     [](JsonReader& reader, const JsonNode& node, RgdLimits& limits) {
       return set_field(reader.text_or_null(node), limits.error);
     }},
    {"absent", false,
     [](JsonReader& reader, const JsonNode& node, RgdLimits& limits) {
       return set_field(reader.boolean(node), limits.absent);
     }},
};

// As an array the record holds at least cpu, io and error.
constexpr size_t RGD_LIMITS_MIN_VALUES = 3;

}  // namespace

tl::expected<std::unordered_map<std::string, RgdLimits>, std::string> read_rgd_limits(
    const std::string& text) {
  tl::expected<JsonNode, std::string> document = parse_json(text);
  JsonReader reader(text);
  std::unordered_map<std::string, RgdLimits> limits;
  std::string description;
  if (!document) {
    description = document.error();
  } else if (document->kind != JsonNode::Kind::Object) {
    reader.wrong_type(*document, "a map");
    description = reader.error();
  } else {
    // A filled description doubles as the failure flag: it ends the loop, and no partial map is
    // returned.
    for (size_t m = 0; m < document->keys.size() && description.empty(); ++m) {
      RgdLimits record;
      if (read_record(reader, document->items[m], RGD_LIMITS_FIELDS, RGD_LIMITS_MIN_VALUES,
                      "struct RgdLimits", record)) {
        // If a name occurs twice in keys, the later record replaces the earlier one.
        limits[document->keys[m].first] = std::move(record);
      } else {
        description = reader.error();
      }
    }
    if (description.empty()) return limits;
  }
  return tl::make_unexpected("failed to parse rgd-helper JSON: " + description +
                             answer_excerpt(text));
}

tl::expected<std::unordered_map<std::string, RgdLimits>, std::string> rgd_limits(
    const Helper& helper, const std::vector<std::string>& names) {
  // With no names there is nothing to ask, so no process is started.
  if (names.empty()) return std::unordered_map<std::string, RgdLimits>{};
  std::vector<std::string> args = {"limits"};
  args.insert(args.end(), names.begin(), names.end());
  tl::expected<std::string, std::string> output =
      run_helper_checked(helper.path, args, helper.timeout_secs);
  if (!output) return tl::make_unexpected(output.error());
  return read_rgd_limits(*output);
}

}  // namespace kapstats_plugins
