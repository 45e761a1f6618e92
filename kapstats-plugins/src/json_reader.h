// Strict reading of the helpers' JSON answers: the whole text must be one JSON document (white
// space around it allowed, nothing else), records may be objects or arrays of their values,
// every problem fails the whole answer with a description naming line and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace kapstats_plugins {

// A parsed JSON value with the offset just past it in the text, for error positions.
struct JsonNode {
  enum class Kind { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
  std::string text;
  std::vector<JsonNode> items;                       // array items, or member values
  std::vector<std::pair<std::string, size_t>> keys;  // member keys and their offsets
  size_t end = 0;
};

// ": output=" and the first 200 bytes of a helper's answer (whole UTF-8 characters), ending the
// description of an answer that could not be read.
std::string answer_excerpt(const std::string& text);

// Parses `text` strictly; fails with the parser's description (line and column included).
tl::expected<JsonNode, std::string> parse_json(std::string_view text);

// Typed reading of a parsed document: the first failure is kept with its position.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Records `message` at `offset` as " at line L column C"; returns false for chaining.
  bool fail(const std::string& message, size_t offset);
  // Fails with "invalid type: <found>, expected <expected>".
  bool wrong_type(const JsonNode& node, const std::string& expected);
  const std::string& error() const { return error_; }

  // The value of `node` as each kind reads it; nothing when it is of another kind (the failure
  // kept).
  std::optional<std::int64_t> integer(const JsonNode& node);
  std::optional<std::string> text(const JsonNode& node);
  std::optional<bool> boolean(const JsonNode& node);
  // Any number, or null (an empty value).
  std::optional<std::optional<double>> number_or_null(const JsonNode& node);
  // A string, or null (an empty value).
  std::optional<std::optional<std::string>> text_or_null(const JsonNode& node);

 private:
  std::string_view text_;
  std::string error_;
};

// Sets `field` to the value read; false when there is none (the reading failed).
template <typename T>
bool set_field(std::optional<T>&& read, T& field) {
  if (!read) return false;
  field = std::move(*read);
  return true;
}

// One field of a record: its key, whether it must be there, and how its value is read.
template <typename Record>
struct RecordField {
  const char* name;
  bool required;
  bool (*read)(JsonReader&, const JsonNode&, Record&);
};

// Reads `node` as a record given as an object (fields by key; unknown keys skipped, a key given
// twice fails, a required one missing fails) or as an array of the values in field order, with
// at least `min_values` of them and at most one per field.
template <typename Record, size_t N>
bool read_record(JsonReader& reader, const JsonNode& node, const RecordField<Record> (&fields)[N],
                 size_t min_values, const char* name, Record& record) {
  if (node.kind == JsonNode::Kind::Array) {
    if (node.items.size() < min_values || node.items.size() > N) {
      const std::string wanted = min_values == N
                                     ? std::to_string(N)
                                     : std::to_string(min_values) + " to " + std::to_string(N);
      return reader.fail("invalid length " + std::to_string(node.items.size()) + ", expected " +
                             name + " with " + wanted + " elements",
                         node.end);
    }
    for (size_t i = 0; i < node.items.size(); ++i) {
      if (!fields[i].read(reader, node.items[i], record)) return false;
    }
    return true;
  }
  if (node.kind != JsonNode::Kind::Object) return reader.wrong_type(node, name);
  bool seen[N] = {};
  for (size_t m = 0; m < node.keys.size(); ++m) {
    for (size_t f = 0; f < N; ++f) {
      if (node.keys[m].first != fields[f].name) continue;
      if (seen[f]) {
        return reader.fail(std::string("duplicate field `") + fields[f].name + "`",
                           node.keys[m].second);
      }
      seen[f] = true;
      if (!fields[f].read(reader, node.items[m], record)) return false;
    }
  }
  for (size_t f = 0; f < N; ++f) {
    if (!seen[f] && fields[f].required) {
      return reader.fail(std::string("missing field `") + fields[f].name + "`", node.end);
    }
  }
  return true;
}

}  // namespace kapstats_plugins
