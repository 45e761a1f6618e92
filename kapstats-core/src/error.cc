/*
 * Builds Error values and turns them into text. The data sits in a variant whose alternative index
 * equals the ErrorKind tag, so the order of the kinds, the alternatives and the names in
 * error_kind_name must agree. The factory functions choose the alternative through make_fields;
 * message gives the wording for people, and debug_string a structured form that shows the kind and
 * its fields.
 */
#include "kapstats_core/error.h"

#include <cstring>
#include <iterator>
#include <utility>

#include "kapstats_core/text.h"

namespace kapstats_core {

// This relies on Migration being the last kind: its tag plus one is the number of kinds. A kind
// added after it must be named here instead.
static_assert(std::variant_size_v<Error::Fields> ==
                  static_cast<std::size_t>(ErrorKind::Migration) + 1,
              "the fields of every kind, indexed by the kind's tag");

namespace {

// The alternative is chosen by index because several kinds share one field type; Config and
// Database both hold TextFields, so the type alone would be ambiguous.
template <ErrorKind K, typename F>
Error::Fields make_fields(F fields) {
  return Error::Fields(std::in_place_index<static_cast<std::size_t>(K)>, std::move(fields));
}

// The system's description of an error number, as strerror gives it.
std::string os_description(int code) {
  // The returned text is copied into the std::string before this buffer goes away, so the result
  // does not depend on it.
  char buffer[256];
  // The GNU strerror_r returns a pointer that may or may not be `buffer`.
  return strerror_r(code, buffer, sizeof buffer);
}

// Code 2 on Linux reads "No such file or directory (os error 2)"; an error without a code shows
// its description alone.
std::string io_message(const IoFields& io) {
  if (!io.code) return io.description;
  return io.description + " (os error " + std::to_string(*io.code) + ")";
}

}  // namespace

// Stores the bare text; the "Configuration error: " prefix is added only by message, so callers
// should not include it. The same holds for the other text kinds.
Error Error::config(std::string text) {
  return Error(make_fields<ErrorKind::Config>(TextFields{std::move(text)}));
}
Error Error::database(std::string text) {
  return Error(make_fields<ErrorKind::Database>(TextFields{std::move(text)}));
}
// The description is looked up now and stored beside the code, so printing the error later does
// not depend on errno.
Error Error::io(int os_code) {
  return Error(make_fields<ErrorKind::Io>(IoFields{os_code, os_description(os_code)}));
}
// For failures found by the program itself rather than by a system call. With no code, they cannot
// pass for a permission error in the configuration loader.
Error Error::io_text(std::string description) {
  return Error(make_fields<ErrorKind::Io>(IoFields{std::nullopt, std::move(description)}));
}
Error Error::parse(std::string text) {
  return Error(make_fields<ErrorKind::Parse>(TextFields{std::move(text)}));
}
Error Error::plugin(std::string plugin_name, std::string message) {
  return Error(
      make_fields<ErrorKind::Plugin>(PluginFields{std::move(plugin_name), std::move(message)}));
}
Error Error::plugin_timeout(std::string plugin_name, std::uint64_t timeout_secs) {
  return Error(make_fields<ErrorKind::PluginTimeout>(
      PluginTimeoutFields{std::move(plugin_name), timeout_secs}));
}
// Has the same fields as a plugin error; only the variant index tells the two apart.
Error Error::db_schema_failure(std::string plugin_name, std::string message) {
  return Error(make_fields<ErrorKind::DbSchemaFailure>(
      PluginFields{std::move(plugin_name), std::move(message)}));
}
Error Error::unsupported_kap_version(std::uint32_t version) {
  return Error(make_fields<ErrorKind::UnsupportedKapVersion>(UnsupportedKapVersionFields{version}));
}
Error Error::user_not_found(std::string name) {
  return Error(make_fields<ErrorKind::UserNotFound>(TextFields{std::move(name)}));
}
// The errno value is kept as a bare number and printed that way, without the system's description.
Error Error::user_lookup_failed(std::string username, std::int32_t errno_value) {
  return Error(make_fields<ErrorKind::UserLookupFailed>(
      UserLookupFailedFields{std::move(username), errno_value}));
}
Error Error::chart(std::string text) {
  return Error(make_fields<ErrorKind::Chart>(TextFields{std::move(text)}));
}
Error Error::migration(std::string text) {
  return Error(make_fields<ErrorKind::Migration>(TextFields{std::move(text)}));
}

// Each case must ask for the fields of its own kind, since that picks the variant alternative. A
// timeout of 30 for plugin "cpu" reads "Plugin timeout: cpu exceeded 30s".
std::string Error::message() const {
  switch (kind()) {
    case ErrorKind::Config:
      return "Configuration error: " + fields<ErrorKind::Config>().text;
    case ErrorKind::Database:
      return "Database error: " + fields<ErrorKind::Database>().text;
    case ErrorKind::Io:
      return "IO error: " + io_message(fields<ErrorKind::Io>());
    case ErrorKind::Parse:
      return "Parse error: " + fields<ErrorKind::Parse>().text;
    case ErrorKind::Plugin: {
      const PluginFields& f = fields<ErrorKind::Plugin>();
      return "Plugin error: " + f.plugin_name + ": " + f.message;
    }
    case ErrorKind::PluginTimeout: {
      const PluginTimeoutFields& f = fields<ErrorKind::PluginTimeout>();
      return "Plugin timeout: " + f.plugin_name + " exceeded " + std::to_string(f.timeout_secs) +
             "s";
    }
    case ErrorKind::DbSchemaFailure: {
      const PluginFields& f = fields<ErrorKind::DbSchemaFailure>();
      return "Plugin " + f.plugin_name + " hit DB schema error: " + f.message;
    }
    case ErrorKind::UnsupportedKapVersion:
      return "KAP version " + std::to_string(fields<ErrorKind::UnsupportedKapVersion>().version) +
             " not supported";
    case ErrorKind::UserNotFound:
      return "User not found: " + fields<ErrorKind::UserNotFound>().text;
    case ErrorKind::UserLookupFailed: {
      const UserLookupFailedFields& f = fields<ErrorKind::UserLookupFailed>();
      return "User lookup failed for " + f.username + ": errno " + std::to_string(f.errno_value);
    }
    case ErrorKind::Chart:
      return "Chart error: " + fields<ErrorKind::Chart>().text;
    case ErrorKind::Migration:
      return "Migration error: " + fields<ErrorKind::Migration>().text;
  }
  // Reached only if the kind matches none of the cases above; it gives the function a return value
  // on that path.
  return {};
}

// Branches on the field type, not the kind, so kinds that share a type share a layout and differ
// by the name in front. Version 3 gives "UnsupportedKapVersion { version: 3 }".
std::string Error::debug_string() const {
  const std::string name = error_kind_name(kind());
  return std::visit(
      [&name](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, TextFields>) {
          return name + "(" + quote_text(f.text) + ")";
        } else if constexpr (std::is_same_v<F, IoFields>) {
          if (!f.code) return name + "(Custom { message: " + quote_text(f.description) + " })";
          return name + "(Os { code: " + std::to_string(*f.code) +
                 ", message: " + quote_text(f.description) + " })";
        } else if constexpr (std::is_same_v<F, PluginFields>) {
          return name + " { plugin_name: " + quote_text(f.plugin_name) +
                 ", message: " + quote_text(f.message) + " }";
        } else if constexpr (std::is_same_v<F, PluginTimeoutFields>) {
          return name + " { plugin_name: " + quote_text(f.plugin_name) +
                 ", timeout_secs: " + std::to_string(f.timeout_secs) + " }";
        } else if constexpr (std::is_same_v<F, UnsupportedKapVersionFields>) {
          return name + " { version: " + std::to_string(f.version) + " }";
        } else {
          // What remains is UserLookupFailedFields. A new field type without its own branch would
          // land here and fail to compile unless it had the same members.
          return name + " { username: " + quote_text(f.username) +
                 ", errno: " + std::to_string(f.errno_value) + " }";
        }
      },
      fields_);
}

// The same wording as an Io error but without the "IO error: " prefix, for callers that have only
// an error number.
std::string os_error_text(int code) { return io_message(IoFields{code, os_description(code)}); }

const char* error_kind_name(ErrorKind kind) {
  // The order must follow the enumerators of ErrorKind, because the tag is used directly as the
  // index. The assertion below compares the counts only, so swapped names would still compile.
  static constexpr const char* NAMES[] = {"Config",
                                          "Database",
                                          "Io",
                                          "Parse",
                                          "Plugin",
                                          "PluginTimeout",
                                          "DbSchemaFailure",
                                          "UnsupportedKapVersion",
                                          "UserNotFound",
                                          "UserLookupFailed",
                                          "Chart",
                                          "Migration"};
  static_assert(std::size(NAMES) == std::variant_size_v<Error::Fields>,
                "one name per kind of error");
  return NAMES[static_cast<std::size_t>(kind)];
}

}  // namespace kapstats_core
