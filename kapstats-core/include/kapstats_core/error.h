// Error: the one failure type of the library packages. A kind tag plus the typed fields of that
// kind, a fixed one-line message for showing it, and a structural rendering for diagnostics.
// An Error owns all of its text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kapstats_core {

// Declaration order is the kind's tag.
enum class ErrorKind {
  Config,
  Database,
  Io,
  Parse,
  Plugin,
  PluginTimeout,
  DbSchemaFailure,
  UnsupportedKapVersion,
  UserNotFound,
  UserLookupFailed,
  Chart,
  Migration,
};

// Fields of the kinds that carry one unnamed text (Config, Database, Parse, UserNotFound, Chart,
// Migration).
struct TextFields {
  std::string text;
};

// An operating-system error: its code, when it has one, and the system's description.
struct IoFields {
  std::optional<int> code;
  std::string description;
};

// Fields of Plugin and DbSchemaFailure.
struct PluginFields {
  std::string plugin_name;
  std::string message;
};

struct PluginTimeoutFields {
  std::string plugin_name;
  std::uint64_t timeout_secs = 0;
};

struct UnsupportedKapVersionFields {
  std::uint32_t version = 0;
};

struct UserLookupFailedFields {
  std::string username;
  std::int32_t errno_value = 0;
};

class Error {
 public:
  // The fields of every kind; the alternative's index is the kind's tag.
  using Fields = std::variant<TextFields, TextFields, IoFields, TextFields, PluginFields,
                              PluginTimeoutFields, PluginFields, UnsupportedKapVersionFields,
                              TextFields, UserLookupFailedFields, TextFields, TextFields>;

  static Error config(std::string text);
  static Error database(std::string text);
  // The description is the system's text for `os_code` (strerror).
  static Error io(int os_code);
  // An I/O error made by the program itself: a fixed description and no code.
  static Error io_text(std::string description);
  static Error parse(std::string text);
  static Error plugin(std::string plugin_name, std::string message);
  static Error plugin_timeout(std::string plugin_name, std::uint64_t timeout_secs);
  static Error db_schema_failure(std::string plugin_name, std::string message);
  static Error unsupported_kap_version(std::uint32_t version);
  static Error user_not_found(std::string name);
  static Error user_lookup_failed(std::string username, std::int32_t errno_value);
  static Error chart(std::string text);
  static Error migration(std::string text);

  ErrorKind kind() const { return static_cast<ErrorKind>(fields_.index()); }

  // The fields of kind K. REQUIRES: kind() == K.
  template <ErrorKind K>
  const auto& fields() const {
    return std::get<static_cast<std::size_t>(K)>(fields_);
  }

  // The fixed one-line message, for example "Plugin timeout: panel exceeded 30s".
  std::string message() const;

  // The kind name and its fields, for diagnostics: Config("text"),
  // PluginTimeout { plugin_name: "panel", timeout_secs: 30 }, Io(Os { code: 13, ... }).
  std::string debug_string() const;

 private:
  explicit Error(Fields fields) : fields_(std::move(fields)) {}

  Fields fields_;
};

// The system's description of error number `code` followed by " (os error " + code + ")", as
// in "Permission denied (os error 13)".
std::string os_error_text(int code);

// Returns the name of `kind` as written in the code ("PluginTimeout").
const char* error_kind_name(ErrorKind kind);

}  // namespace kapstats_core
