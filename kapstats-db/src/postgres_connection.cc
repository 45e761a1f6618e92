#include <cstdlib>

#include "connections.h"
#include "kapstats_core/number_format.h"
#include "kapstats_core/text.h"

namespace kapstats_db {
namespace {

// Type OIDs of the built-in types read here.
constexpr Oid INT8_OID = 20;
constexpr Oid INT2_OID = 21;
constexpr Oid INT4_OID = 23;
constexpr Oid TEXT_OID = 25;
constexpr Oid FLOAT4_OID = 700;
constexpr Oid FLOAT8_OID = 701;
constexpr Oid BPCHAR_OID = 1042;
constexpr Oid VARCHAR_OID = 1043;
constexpr Oid NUMERIC_OID = 1700;

constexpr const char* CONNECT_TIMEOUT_SECS = "30";
// The server rounds float text to 15 digits when extra_float_digits is 0 or less.
constexpr const char* SESSION_OPTIONS = "-c extra_float_digits=3";

std::string trimmed(const char* message) {
  return std::string(kapstats_core::trim_white_space(message != nullptr ? message : ""));
}

struct ClearResult {
  void operator()(PGresult* result) const { PQclear(result); }
};

std::string value_text(const PGresult* result, int row, int column) {
  if (PQgetisnull(result, row, column)) return "NULL";
  const char* text = PQgetvalue(result, row, column);
  switch (PQftype(result, column)) {
    case INT8_OID:
    case INT4_OID:
    case INT2_OID:
    case NUMERIC_OID:  // the server's text keeps the value's scale
    case TEXT_OID:
    case VARCHAR_OID:
    case BPCHAR_OID:
      return text;
    case FLOAT8_OID:
    case FLOAT4_OID:  // the server writes 1e-07 and 1e+16: re-render in the plain form
      return kapstats_core::format_plain_double(std::strtod(text, nullptr));
    default:
      return "NULL";
  }
}

// The failure for an argument that cannot travel as a C string of UTF-8 text.
std::optional<std::string> unencodable_argument(const std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    const char* cause = nullptr;
    if (args[i].find('\0') != std::string::npos) cause = "text contains a NUL byte";
    if (!kapstats_core::is_valid_utf8(args[i])) cause = "text is not valid UTF-8";
    if (cause != nullptr) {
      return "Encoding argument $" + std::to_string(i + 1) + " failed: " + cause;
    }
  }
  return std::nullopt;
}

}  // namespace

tl::expected<PostgresConnection, std::string> PostgresConnection::connect(const std::string& url) {
  // Later keywords win over what the expanded URL says.
  const char* keywords[] = {"dbname", "connect_timeout", "options", nullptr};
  const char* values[] = {url.c_str(), CONNECT_TIMEOUT_SECS, SESSION_OPTIONS, nullptr};
  PostgresConnection connection(PQconnectdbParams(keywords, values, 1));
  if (connection.connection_ == nullptr) return tl::make_unexpected(std::string("out of memory"));
  if (PQstatus(connection.connection_.get()) != CONNECTION_OK) {
    return tl::make_unexpected(trimmed(PQerrorMessage(connection.connection_.get())));
  }
  return connection;
}

Rows PostgresConnection::fetch_all(const SqlStatement& statement) {
  if (std::optional<std::string> failure = unencodable_argument(statement.args)) {
    return tl::make_unexpected(*failure);
  }
  std::vector<const char*> values;
  for (const std::string& arg : statement.args) values.push_back(arg.c_str());
  std::unique_ptr<PGresult, ClearResult> result(
      PQexecParams(connection_.get(), statement.text.c_str(), static_cast<int>(values.size()),
                   nullptr, values.data(), nullptr, nullptr, 0));
  const ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
    // The primary message alone: the full text quotes the statement after "LINE 1:".
    const char* primary =
        result != nullptr ? PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    return tl::make_unexpected(
        trimmed(primary != nullptr ? primary : PQerrorMessage(connection_.get())));
  }
  std::vector<TextRow> rows;
  const int row_count = PQntuples(result.get());
  const int column_count = PQnfields(result.get());
  rows.reserve(static_cast<size_t>(row_count));
  for (int r = 0; r < row_count; ++r) {
    TextRow row;
    for (int c = 0; c < column_count; ++c) {
      row.columns.emplace_back(PQfname(result.get(), c), value_text(result.get(), r, c));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kapstats_db
