/*
 * Puts questions to the control-panel helper and turns its answers into names or account records.
 * A failed run passes the runner's text on unchanged; the output of a good run is parsed whole and
 * then read value by value. Records are read through constexpr tables that pair each key with a
 * function filling one field. One bad value fails the entire answer, so callers get no partial
 * lists.
 */
#include "kapstats_plugins/panelink.h"

#include "json_reader.h"
#include "kapstats_plugins/helper_runner.h"

namespace kapstats_plugins {
namespace {

// The member pointer is a template argument, so each instance is a plain function that fits the
// read pointer of RecordField.
template <std::string UserInfo::*Field>
bool text_field(JsonReader& reader, const JsonNode& node, UserInfo& info) {
  return set_field(reader.text(node), info.*Field);
}

bool uid_field(JsonReader& reader, const JsonNode& node, UserInfo& info) {
  return set_field(reader.integer(node), info.uid);
}

// The order matters: a record given as an array is matched to these rows by position, so moving a
// row changes how such answers are read. Empty strings are accepted, null is not.
constexpr RecordField<UserInfo> USER_INFO_FIELDS[] = {
    {"uid", true, &uid_field},
    {"username", true, &text_field<&UserInfo::username>},
    {"email", true, &text_field<&UserInfo::email>},
    {"domain", true, &text_field<&UserInfo::domain>},
    {"locale", true, &text_field<&UserInfo::locale>},
    {"reseller", true, &text_field<&UserInfo::reseller>},
    {"display_name", true, &text_field<&UserInfo::display_name>},
};

constexpr RecordField<UnresolvedUid> UNRESOLVED_FIELDS[] = {
    {"uid", true,
     [](JsonReader& reader, const JsonNode& node, UnresolvedUid& record) {
       return set_field(reader.integer(node), record.uid);
     }},
    {"reason", true,
     [](JsonReader& reader, const JsonNode& node, UnresolvedUid& record) {
       return set_field(reader.text(node), record.reason);
     }},
};

template <typename Record, size_t N>
bool read_records(JsonReader& reader, const JsonNode& node, const RecordField<Record> (&fields)[N],
                  const char* name, std::vector<Record>& records) {
  if (node.kind != JsonNode::Kind::Array) return reader.wrong_type(node, "a sequence");
  for (const JsonNode& item : node.items) {
    Record record;
    // Passing N as the minimum means an array record must carry every field: 7 values for a user,
    // 2 for an unresolved id. On failure the earlier records stay in the vector, and
    // read_user_lookup_result drops them with its result.
    if (!read_record(reader, item, fields, N, name, record)) return false;
    records.push_back(std::move(record));
  }
  return true;
}

// The nested lists are read with the same reader, so a failure deep inside a user record surfaces
// with its own position. A second "users" key fails before its value is read, so no list is
// appended to twice.
constexpr RecordField<UserLookupResult> LOOKUP_FIELDS[] = {
    {"users", true,
     [](JsonReader& reader, const JsonNode& node, UserLookupResult& result) {
       return read_records(reader, node, USER_INFO_FIELDS, "struct UserInfo", result.users);
     }},
    {"unresolved", true,
     [](JsonReader& reader, const JsonNode& node, UserLookupResult& result) {
       return read_records(reader, node, UNRESOLVED_FIELDS, "struct UnresolvedUid",
                           result.unresolved);
     }},
};

std::string parse_failure(const std::string& what, const std::string& description) {
  return "failed to parse " + what + " JSON: " + description;
}

}  // namespace

tl::expected<std::string, std::string> run_panelink_helper(const Helper& helper,
                                                           const std::vector<std::string>& args) {
  return run_helper_checked(helper.path, args, helper.timeout_secs);
}

tl::expected<std::vector<std::string>, std::string> read_name_list(const std::string& what,
                                                                   const std::string& text) {
  tl::expected<JsonNode, std::string> document = parse_json(text);
  if (!document) return tl::make_unexpected(parse_failure(what, document.error()));
  // Made over the same text as the document, because node offsets are resolved against it.
  JsonReader reader(text);
  std::vector<std::string> names;
  if (document->kind != JsonNode::Kind::Array) {
    reader.wrong_type(*document, "a sequence");
    return tl::make_unexpected(parse_failure(what, reader.error()));
  }
  for (const JsonNode& item : document->items) {
    std::string name;
    if (!set_field(reader.text(item), name))
      return tl::make_unexpected(parse_failure(what, reader.error()));
    names.push_back(std::move(name));
  }
  return names;
}

tl::expected<UserLookupResult, std::string> read_user_lookup_result(const std::string& text) {
  tl::expected<JsonNode, std::string> document = parse_json(text);
  JsonReader reader(text);
  UserLookupResult result;
  // Syntax and record failures both land here, so they share one ending that quotes the answer.
  std::string description;
  if (!document) {
    description = document.error();
  } else if (!read_record(reader, *document, LOOKUP_FIELDS, 2, "struct UserLookupResult", result)) {
    description = reader.error();
  } else {
    return result;
  }
  return tl::make_unexpected(parse_failure("user-info-sys", description) + answer_excerpt(text));
}

tl::expected<std::vector<std::string>, std::string> admins(const Helper& helper) {
  // The same word is the helper's argument here and the label of a parse failure below.
  tl::expected<std::string, std::string> output = run_panelink_helper(helper, {"admins"});
  if (!output) return tl::make_unexpected(output.error());
  return read_name_list("admins", *output);
}

tl::expected<std::vector<std::string>, std::string> reseller_users(const Helper& helper,
                                                                   const std::string& reseller) {
  tl::expected<std::string, std::string> output =
      run_panelink_helper(helper, {"reseller-users", reseller});
  if (!output) return tl::make_unexpected(output.error());
  return read_name_list("reseller-users", *output);
}

tl::expected<UserLookupResult, std::string> user_info_sys(const Helper& helper,
                                                          const std::vector<std::int64_t>& ids) {
  // An empty list is a success with no records.
  if (ids.empty()) return UserLookupResult{};
  std::vector<std::string> args = {"user-info-sys"};
  // Ids go out in the given order, repeats included.
  for (std::int64_t id : ids) args.push_back(std::to_string(id));
  tl::expected<std::string, std::string> output = run_panelink_helper(helper, args);
  if (!output) return tl::make_unexpected(output.error());
  return read_user_lookup_result(*output);
}

}  // namespace kapstats_plugins
