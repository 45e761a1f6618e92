// A small JSON value and its compact writer. Objects keep their members in ascending byte order
// of the keys, whatever the order of insertion; doubles are written in the report form (always
// with a fraction or an exponent), and a double that is not finite is written as the integer 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kapstats_cli {

class JsonValue;
using JsonArray = std::vector<JsonValue>;

class JsonObject {
 public:
  // An object of `members` in one step (n log n, where adding them one by one costs n^2); of
  // members with the same key the first is kept.
  static JsonObject with_members(std::vector<std::pair<std::string, JsonValue>> members);

  // The member `key`, created as the integer 0 when absent.
  JsonValue& operator[](std::string_view key);
  // The member `key`, or nullptr.
  JsonValue* find(std::string_view key);
  const JsonValue* find(std::string_view key) const;
  bool empty() const { return keys_.empty(); }
  std::size_t size() const { return keys_.size(); }
  const std::vector<std::string>& keys() const { return keys_; }
  const std::vector<JsonValue>& values() const { return values_; }

 private:
  std::vector<std::string> keys_;  // ascending byte order
  std::vector<JsonValue> values_;  // values_[i] belongs to keys_[i]
};

class JsonValue {
 public:
  using Variant = std::variant<std::int64_t, double, std::string, JsonArray, JsonObject, bool>;

  JsonValue() : value_(std::int64_t{0}) {}
  template <typename T,
            std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  JsonValue(T number) : value_(static_cast<std::int64_t>(number)) {}
  JsonValue(bool truth) : value_(truth) {}
  JsonValue(double number) : value_(number) {}
  JsonValue(std::string text) : value_(std::move(text)) {}
  JsonValue(const char* text) : value_(std::string(text)) {}
  JsonValue(JsonArray array) : value_(std::move(array)) {}
  JsonValue(JsonObject object) : value_(std::move(object)) {}

  const Variant& value() const { return value_; }
  JsonObject* object() { return std::get_if<JsonObject>(&value_); }
  const JsonObject* object() const { return std::get_if<JsonObject>(&value_); }

 private:
  Variant value_;
};

// Appends the compact text of `value` to `out`. Strings are written as their UTF-8 bytes with
// '"' and '\' escaped, \b \f \n \r \t for those controls and \u00xx for the other controls
// below 0x20; '/' is not escaped.
void write_json(const JsonValue& value, std::string& out);
void write_json(const JsonObject& object, std::string& out);
void write_json_string(std::string_view text, std::string& out);

}  // namespace kapstats_cli
