/*
 * Turns "key = value" text into a StatsConfig. load_config_from chooses between the configured
 * path and its ".readonly" copy, read_text_file fetches the text, and parse_config hands each key
 * and value to apply, which looks up the storing rule in KEY_RULES. validate runs once, after the
 * last line is stored. Failures travel back as Result values and the first one ends the load,
 * while unknown keys and unknown log levels do not stop it.
 */
#include "kapstats_core/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <type_traits>

#include "kapstats_core/files.h"
#include "kapstats_core/log.h"
#include "kapstats_core/text.h"
#include "kapstats_core/unique_fd.h"

namespace kapstats_core {
namespace {

constexpr const char* CONFIG_LOG_TARGET = "kapstats_core::config";

using Status = Result<void>;

Error invalid(std::string_view key, std::string_view value) {
  return Error::config("Invalid " + std::string(key) + ": " + std::string(value));
}

// Decimal digits with an optional "+" (and "-" for signed types) that fit T.
template <typename T>
Result<T> read_decimal(std::string_view key, std::string_view value) {
  // At most one sign is taken off, so "+-5" still fails the digit check below. For unsigned types
  // a "-" stays in place and fails there too. The "+" has to go because std::from_chars does not
  // accept one.
  std::string_view digits = value;
  bool negative = false;
  if (!digits.empty() &&
      (digits.front() == '+' || (std::is_signed_v<T> && digits.front() == '-'))) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // This also rejects an empty value and a lone sign, so a key with nothing after "=" is an error
  // for numeric settings.
  const bool all_digits =
      !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) return tl::make_unexpected(invalid(key, value));
  // Read with the sign so that the most negative value fits.
  const std::string text = (negative ? "-" : "") + std::string(digits);
  T number{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number, 10);
  // Digits alone do not prove that the number fits: "4294967296" passes the check above but is out
  // of range for a 32-bit unsigned T and is refused here.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return tl::make_unexpected(invalid(key, value));
  }
  return number;
}

// Writes `field` only after a successful read, so a bad value leaves the earlier one in place.
template <typename T>
Status set_decimal(T& field, std::string_view key, std::string_view value) {
  Result<T> number = read_decimal<T>(key, value);
  if (!number) return tl::make_unexpected(number.error());
  field = *number;
  return {};
}

// Only `value` is raised to upper case, so the members of `set` must be written in upper case or
// they can never match.
bool in_set(std::string_view value, std::initializer_list<std::string_view> set) {
  const std::string upper = to_upper(value);
  for (std::string_view member : set) {
    if (upper == member) return true;
  }
  return false;
}

// The first `count` Unicode scalar values of `text`.
std::string first_chars(std::string_view text, std::size_t count) {
  // `end` moves by whole characters, so the cut never falls inside a multi-byte one: with a count
  // of 1, a text starting with the two-byte "é" gives an `end` of 2.
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) {
    end += utf8_char_length(text.substr(end));
  }
  return std::string(text.substr(0, end));
}

// Letter case does not matter, and the lower-case form is what gets stored. An unknown level is
// only logged: the field keeps the value it had and parsing goes on.
void set_log_level(StatsConfig& config, std::string_view value) {
  const std::string lowered = to_lower(value);
  for (std::string_view level : {"trace", "debug", "info", "warn", "error"}) {
    if (lowered == level) {
      config.log_level = lowered;
      return;
    }
  }
  log(LogLevel::Warn, CONFIG_LOG_TARGET,
      "Unknown log_level '" + std::string(value) + "', using default 'info'");
}

// The empty result stands for any text that is neither on nor off. litespeed_rule stores it as it
// is, so an unrecognised value also replaces an earlier on or off.
std::optional<bool> litespeed_value(std::string_view value) {
  const std::string lowered = to_lower(value);
  if (lowered == "1" || lowered == "on") return true;
  if (lowered == "0" || lowered == "off") return false;
  return std::nullopt;
}

// How the value of one key is stored; every rule takes the key (for messages) and the value.
using Rule = Status (*)(StatsConfig&, std::string_view key, std::string_view value);

// Taking the member pointer as a template argument yields one plain function per field, which fits
// the Rule pointer type and lets the table be constexpr.
template <std::string StatsConfig::*Field>
Status text_rule(StatsConfig& c, std::string_view, std::string_view value) {
  c.*Field = std::string(value);
  return {};
}

// T sets the accepted range: "-1" is refused for the unsigned settings but valid for an
// std::int64_t one such as period_between_incidents.
template <typename T, T StatsConfig::*Field>
Status decimal_rule(StatsConfig& c, std::string_view key, std::string_view value) {
  return set_decimal(c.*Field, key, value);
}

// True for Y, 1, YES and TRUE in any letter case, false for anything else.
template <bool StatsConfig::*Field>
Status true_set_rule(StatsConfig& c, std::string_view, std::string_view value) {
  c.*Field = in_set(value, {"Y", "1", "YES", "TRUE"});
  return {};
}

// A longer id is shortened without an error or a log line.
Status server_id_rule(StatsConfig& c, std::string_view, std::string_view value) {
  c.server_id = first_chars(value, SERVER_ID_MAX_CHARS);
  return {};
}

Status log_level_rule(StatsConfig& c, std::string_view, std::string_view value) {
  set_log_level(c, value);
  return {};
}

Status litespeed_rule(StatsConfig& c, std::string_view, std::string_view value) {
  c.litespeed = litespeed_value(value);
  return {};
}

// The reverse of true_set_rule: only the listed words turn the setting off, so an empty or unknown
// value turns it on.
Status normalized_user_cpu_rule(StatsConfig& c, std::string_view, std::string_view value) {
  c.normalized_user_cpu = !in_set(value, {"N", "0", "NO", "FALSE"});
  return {};
}

// Also on unless told otherwise, but with a longer list of off words than
// normalized_user_cpu_rule: "off" and "f" store false here and true there.
Status hide_kap_rule(StatsConfig& c, std::string_view, std::string_view value) {
  c.hide_kap_more_than_maxuid = !in_set(value, {"0", "N", "F", "NO", "OFF", "FALSE"});
  return {};
}

// Unlike an unknown log level, an unknown database type fails the whole load.
Status db_type_rule(StatsConfig& c, std::string_view, std::string_view value) {
  Result<Dialect> dialect = parse_db_type(value);
  if (!dialect) return tl::make_unexpected(dialect.error());
  c.db_type = *dialect;
  return {};
}

// Stored as 1 when 1 or less.
Status snapshots_rule(StatsConfig& c, std::string_view key, std::string_view value) {
  // Read as a signed number so that "-5" is accepted and raised to 1, as "0" is; text that is not
  // a number still fails.
  Result<std::int64_t> number = read_decimal<std::int64_t>(key, value);
  if (!number) return tl::make_unexpected(number.error());
  c.snapshots_per_minute = std::max<std::int64_t>(*number, 1);
  return {};
}

// Stored clamped to 1..9.
Status compresslevel_rule(StatsConfig& c, std::string_view key, std::string_view value) {
  // Numbers outside the range are pulled in rather than refused: "0" becomes 1 and "12" becomes 9,
  // while "abc" is an error.
  Result<std::int32_t> number = read_decimal<std::int32_t>(key, value);
  if (!number) return tl::make_unexpected(number.error());
  c.compresslevel = std::clamp<std::int32_t>(*number, 1, 9);
  return {};
}

using S = StatsConfig;
// Keys are compared exactly, so letter case counts. Two names may lead to the same field, as
// "db_path" and "sqlite_db_path" do; the line that comes later in the file then wins.
constexpr std::pair<std::string_view, Rule> KEY_RULES[] = {
    {"connect_string", &text_rule<&S::connect_string>},
    {"db_name", &text_rule<&S::db_name>},
    {"sqlite_db_path", &text_rule<&S::sqlite_db_path>},
    {"db_path", &text_rule<&S::sqlite_db_path>},
    {"db_type", &db_type_rule},
    {"server_id", &server_id_rule},
    {"use_big_uids", &true_set_rule<&S::use_big_uids>},
    {"log_level", &log_level_rule},
    {"logging", &log_level_rule},
    {"plugins", &text_rule<&S::plugins>},
    {"mode", &text_rule<&S::mode>},
    {"reguard_mode", &text_rule<&S::reguard_mode>},
    {"env", &text_rule<&S::env>},
    {"db_timeout", &decimal_rule<std::uint64_t, &S::db_timeout>},
    {"timeout", &decimal_rule<std::uint64_t, &S::timeout>},
    {"interval", &decimal_rule<std::uint64_t, &S::interval>},
    {"aggregation_period", &decimal_rule<std::uint64_t, &S::aggregation_period>},
    {"period_between_incidents", &decimal_rule<std::int64_t, &S::period_between_incidents>},
    {"max_snapshots_per_incident", &decimal_rule<std::int64_t, &S::max_snapshots_per_incident>},
    {"snapshots_per_minute", &snapshots_rule},
    {"keep_history_days", &decimal_rule<std::uint32_t, &S::keep_history_days>},
    {"compresslevel", &compresslevel_rule},
    {"collect_usernames", &true_set_rule<&S::collect_usernames>},
    {"disable_snapshots", &true_set_rule<&S::disable_snapshots>},
    {"disable_mysql_snapshots", &true_set_rule<&S::disable_mysql_snapshots>},
    {"normalized_user_cpu", &normalized_user_cpu_rule},
    {"hide_kap_more_than_maxuid", &hide_kap_rule},
    {"litespeed", &litespeed_rule},
};

// Stores `value` under `key`; unknown keys are ignored.
Status apply(StatsConfig& config, std::string_view key, std::string_view value) {
  for (const auto& [name, rule] : KEY_RULES) {
    if (name == key) return rule(config, key, value);
  }
  return {};
}

// Checks the final values only: "interval=0" followed by "interval=5" passes, because the rules
// themselves accept zero.
Status validate(const StatsConfig& c) {
  if (c.interval == 0) return tl::make_unexpected(Error::config("interval must be > 0 (got 0)"));
  if (c.timeout == 0) return tl::make_unexpected(Error::config("timeout must be > 0 (got 0)"));
  if (c.aggregation_period == 0) {
    return tl::make_unexpected(Error::config("aggregation_period must be > 0 (got 0)"));
  }
  return {};
}

// The largest configuration file read; real ones are a few hundred bytes.
constexpr std::size_t CONFIG_MAX_BYTES = 1024 * 1024;

// The whole file as UTF-8 text, or an Io error. Opening never blocks (a FIFO or a terminal at the
// path fails instead), the file must be a regular one, and one larger than CONFIG_MAX_BYTES fails.
Result<std::string> read_text_file(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.valid()) return tl::make_unexpected(Error::io(errno));
  struct stat st {};
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return tl::make_unexpected(Error::io(errno));
  // Opening a directory read-only succeeds, so it has to be turned away here; EISDIR gives a
  // clearer message than the general refusal that follows.
  if (S_ISDIR(st.st_mode)) return tl::make_unexpected(Error::io(EISDIR));
  if (!S_ISREG(st.st_mode)) return tl::make_unexpected(Error::io_text("not a regular file"));
  std::string text;
  char chunk[65536];
  // The limit is tested on the bytes actually read, so a file that grows meanwhile is covered too.
  // The text can pass the limit by at most one chunk before the loop stops. A file of exactly
  // 1048576 bytes goes round once more, meets the end and is accepted.
  while (text.size() <= CONFIG_MAX_BYTES) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the read before any data arrived, so it is simply tried again.
      if (errno == EINTR) continue;
      return tl::make_unexpected(Error::io(errno));
    }
    text.append(chunk, static_cast<std::size_t>(got));
  }
  if (text.size() > CONFIG_MAX_BYTES) {
    return tl::make_unexpected(Error::io_text("file larger than 1 MiB"));
  }
  if (!is_valid_utf8(text)) {
    return tl::make_unexpected(Error::io_text("stream did not contain valid UTF-8"));
  }
  return text;
}

// Expects an Io error, which is the only kind read_text_file makes. Errors built from text alone
// carry no code and give false.
bool permission_denied(const Error& error) {
  const std::optional<int>& code = error.fields<ErrorKind::Io>().code;
  return code && (*code == EACCES || *code == EPERM);
}

}  // namespace

// Matches in any letter case; the error quotes the value as it was written.
Result<Dialect> parse_db_type(std::string_view value) {
  const std::string lowered = to_lower(value);
  if (lowered == "sqlite") return Dialect::Sqlite;
  if (lowered == "mysql") return Dialect::MySql;
  if (lowered == "postgres" || lowered == "postgresql") return Dialect::Postgres;
  return tl::make_unexpected(Error::config("Unknown db_type: " + std::string(value)));
}

Result<StatsConfig> parse_config(std::string_view text) {
  StatsConfig config;
  for (std::string_view line : split_lines(text)) {
    line = trim_white_space(line);
    // Section headers are skipped like comments, so a key means the same under any "[...]"
    // heading.
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.front() == '[') continue;
    // Splitting at the first "=" leaves later ones in the value: "connect_string=bob:a=b@db" keeps
    // "bob:a=b@db". A line without "=" is ignored.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = trim_white_space(line.substr(0, equals));
    const std::string_view value = trim_white_space(line.substr(equals + 1));
    if (Status applied = apply(config, key, value); !applied) {
      return tl::make_unexpected(applied.error());
    }
  }
  if (Status valid = validate(config); !valid) return tl::make_unexpected(valid.error());
  return config;
}

Result<StatsConfig> load_config() { return load_config_from(CONFIG_PATH); }

// The copy is consulted in two cases: `path` does not exist, or it exists but permission to read
// it is refused. Finding neither file is not an error and gives the default settings.
Result<StatsConfig> load_config_from(const std::string& path) {
  const std::string copy = path + ".readonly";
  Result<std::string> text;
  std::string source = path;
  if (path_exists(path)) {
    text = read_text_file(path);
    // Other failures, such as an oversized file or invalid UTF-8, do not fall back to the copy, so
    // a damaged main file is reported rather than hidden.
    if (!text && permission_denied(text.error())) {
      log(LogLevel::Info, CONFIG_LOG_TARGET,
          "Cannot read " + path + " (" + text.error().message() + "), trying " + copy);
      Result<std::string> copy_text = read_text_file(copy);
      // If the copy cannot be read either, `text` keeps the first error and `source` still names
      // the main file, so the message below describes the original problem.
      if (copy_text) {
        text = std::move(copy_text);
        source = copy;
      }
    }
  } else if (path_exists(copy)) {
    text = read_text_file(copy);
    source = copy;
  } else {
    log(LogLevel::Warn, CONFIG_LOG_TARGET, "Config file not found at " + path + ", using defaults");
    return StatsConfig{};
  }
  if (!text) {
    log(LogLevel::Error, CONFIG_LOG_TARGET,
        "Cannot read " + source + ": " + text.error().message());
    return tl::make_unexpected(text.error());
  }
  log(LogLevel::Info, CONFIG_LOG_TARGET, "Using the configuration file " + source);
  return parse_config(*text);
}

}  // namespace kapstats_core
