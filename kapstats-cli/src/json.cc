/*
 * Builds JSON objects and appends values as compact text to a caller's string. An object is two
 * parallel vectors, the keys in ascending order and each value at its key's index, so lookups are
 * binary searches and members are written in key order. Building, inserting and finding all rely
 * on that order. The write_json overloads call each other to descend through arrays and nested
 * objects.
 */
#include "kapstats_cli/json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kapstats_core/number_format.h"

namespace kapstats_cli {

JsonObject JsonObject::with_members(std::vector<std::pair<std::string, JsonValue>> members) {
  // The sort is stable, so among equal keys the one given first stays first and the loop below
  // keeps it: b=1, a=2, b=3 becomes a=2, b=1.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  JsonObject object;
  object.keys_.reserve(members.size());
  object.values_.reserve(members.size());
  for (auto& [key, value] : members) {
    if (!object.keys_.empty() && object.keys_.back() == key) continue;
    object.keys_.push_back(std::move(key));
    object.values_.push_back(std::move(value));
  }
  return object;
}

// Inserts a default value at the key's sorted place when it is missing. The reference points into
// values_, so a later insertion can invalidate it.
JsonValue& JsonObject::operator[](std::string_view key) {
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  // Taken before the insertion, which invalidates the iterator.
  const auto index = static_cast<std::size_t>(at - keys_.begin());
  if (at == keys_.end() || *at != key) {
    keys_.insert(at, std::string(key));
    values_.emplace(values_.begin() + static_cast<std::ptrdiff_t>(index));
  }
  return values_[index];
}

JsonValue* JsonObject::find(std::string_view key) {
  auto at = std::lower_bound(keys_.begin(), keys_.end(), key);
  if (at == keys_.end() || *at != key) return nullptr;
  return &values_[static_cast<std::size_t>(at - keys_.begin())];
}

const JsonValue* JsonObject::find(std::string_view key) const {
  return const_cast<JsonObject*>(this)->find(key);
}

void write_json_string(std::string_view text, std::string& out) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

void write_double(double number, std::string& out) {
  // JSON has no notation for NaN or infinity, so 0 keeps the document parseable.
  if (!std::isfinite(number)) {
    out += '0';
    return;
  }
  out += kapstats_core::format_report_double(number);
}

}  // namespace

void write_json(const JsonValue& value, std::string& out) {
  std::visit(
      [&out](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          out += std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          write_double(v, out);
        } else if constexpr (std::is_same_v<V, std::string>) {
          write_json_string(v, out);
        } else if constexpr (std::is_same_v<V, JsonArray>) {
          out += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ',';
            write_json(v[i], out);
          }
          out += ']';
        } else {
          write_json(v, out);
        }
      },
      value.value());
}

void write_json(const JsonObject& object, std::string& out) {
  out += '{';
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (i > 0) out += ',';
    write_json_string(object.keys()[i], out);
    out += ':';
    write_json(object.values()[i], out);
  }
  out += '}';
}

}  // namespace kapstats_cli
