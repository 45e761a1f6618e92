#include <poll.h>

#include <algorithm>
#include <cerrno>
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

// The server rounds float text to 15 digits when extra_float_digits is 0 or less. The server's
// own statement limit stops its work a second after the client has stopped waiting.
std::string session_options(std::uint64_t statement_secs) {
  constexpr std::uint64_t LARGEST_MS = 2147483647;  // the setting is an int of milliseconds
  const std::uint64_t ms = std::min((bounded_secs(statement_secs) + 1) * 1000, LARGEST_MS);
  return "-c extra_float_digits=3 -c statement_timeout=" + std::to_string(ms);
}

// Waits until the connection's socket is ready for `events`; false at the deadline or when the
// wait itself fails.
bool wait_for(const Libpq& pq, PGconn* connection, short events,
              std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd polled = {pq.PQsocket(connection), events, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(left.count()) + 1);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

std::string trimmed(const char* message) {
  return std::string(kapstats_core::trim_white_space(message != nullptr ? message : ""));
}

struct ClearResult {
  const Libpq* pq = nullptr;
  void operator()(PGresult* result) const { pq->PQclear(result); }
};

std::string value_text(const Libpq& pq, const PGresult* result, int row, int column) {
  if (pq.PQgetisnull(result, row, column)) return "NULL";
  const char* text = pq.PQgetvalue(result, row, column);
  switch (pq.PQftype(result, column)) {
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

tl::expected<PostgresConnection, std::string> PostgresConnection::connect(
    const kapstats_core::DatabaseAddress& address, const EngineLimits& limits) {
  tl::expected<const Libpq*, std::string> library = load_libpq();
  if (!library) return tl::make_unexpected(library.error());
  const Libpq& pq = **library;
  const std::string connect_timeout = std::to_string(bounded_secs(limits.connect_secs));
  const std::string options = session_options(limits.statement_secs);
  // A server that stops answering mid-statement is noticed by the kernel as well.
  const std::string user_timeout = std::to_string(
      std::min<std::uint64_t>(bounded_secs(limits.statement_secs) * 1000, 2147483647));
  // An IPv6 address is written in brackets in the configuration, bare for libpq.
  std::string host = address.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  std::vector<const char*> keywords = {"host",
                                       "port",
                                       "user",
                                       "dbname",
                                       "connect_timeout",
                                       "options",
                                       "keepalives",
                                       "keepalives_idle",
                                       "keepalives_interval",
                                       "keepalives_count",
                                       "tcp_user_timeout"};
  std::vector<const char*> values = {host.c_str(),
                                     address.port.c_str(),
                                     address.user.c_str(),
                                     address.database.c_str(),
                                     connect_timeout.c_str(),
                                     options.c_str(),
                                     "1",
                                     "10",
                                     "5",
                                     "3",
                                     user_timeout.c_str()};
  if (!address.password.empty()) {
    keywords.push_back("password");
    values.push_back(address.password.c_str());
  }
  keywords.push_back(nullptr);
  values.push_back(nullptr);
  // The values are taken as they are: no dbname is read as a connection string.
  PostgresConnection connection(pq, pq.PQconnectdbParams(keywords.data(), values.data(), 0),
                                limits.statement_secs);
  if (connection.connection_ == nullptr) return tl::make_unexpected(std::string("out of memory"));
  if (pq.PQstatus(connection.connection_.get()) != CONNECTION_OK) {
    return tl::make_unexpected(trimmed(pq.PQerrorMessage(connection.connection_.get())));
  }
  // Statements are sent and read without blocking, so that a stalled server cannot hold the run.
  if (pq.PQsetnonblocking(connection.connection_.get(), 1) != 0) {
    return tl::make_unexpected(trimmed(pq.PQerrorMessage(connection.connection_.get())));
  }
  // No compiler for a statement that runs once (PostgreSQL 11 and later have one): in a fleet's
  // shared database the estimated cost of a run's count passes jit_above_cost, and compiling its
  // expressions in a new session made a day's summary half as long again (measured). Set after
  // the login, where the server's version is known: an older server would refuse the setting in
  // the login's options.
  if (pq.PQserverVersion(connection.connection_.get()) >= 110000) {
    Done set = connection.send_and_collect({"SET jit = off", {}}, [](const TextRow&) {});
    if (!set) return tl::make_unexpected(set.error());
  }
  return connection;
}

Done PostgresConnection::each_row(const SqlStatement& statement, const RowSink& sink) {
  if (std::optional<std::string> failure = unencodable_argument(statement.args)) {
    return tl::make_unexpected(*failure);
  }
  return send_and_collect(statement, sink);
}

// No PQcancel at the deadline: libpq waits without a limit for the server to close the cancel
// connection. The server's statement_timeout stops the statement instead.
Done PostgresConnection::send_and_collect(const SqlStatement& statement, const RowSink& sink) {
  const Libpq& pq = *pq_;
  PGconn* connection = connection_.get();
  const auto deadline = deadline_after(statement_secs_);
  std::vector<const char*> values;
  for (const std::string& arg : statement.args) values.push_back(arg.c_str());
  if (pq.PQsendQueryParams(connection, statement.text.c_str(), static_cast<int>(values.size()),
                           nullptr, values.data(), nullptr, nullptr, 0) == 0) {
    return tl::make_unexpected(trimmed(pq.PQerrorMessage(connection)));
  }
  // Rows come one result each, so that a large result is never held whole.
  pq.PQsetSingleRowMode(connection);
  while (true) {
    const int flushed = pq.PQflush(connection);
    if (flushed == 0) break;
    if (flushed < 0) return tl::make_unexpected(trimmed(pq.PQerrorMessage(connection)));
    if (!wait_for(pq, connection, POLLIN | POLLOUT, deadline)) {
      return tl::make_unexpected(time_limit_text(statement_secs_));
    }
    if (pq.PQconsumeInput(connection) == 0) {
      return tl::make_unexpected(trimmed(pq.PQerrorMessage(connection)));
    }
  }
  std::optional<std::string> failure;  // the first one counts
  TextRow row;
  while (true) {
    while (pq.PQisBusy(connection) != 0) {
      if (!wait_for(pq, connection, POLLIN, deadline)) {
        return tl::make_unexpected(time_limit_text(statement_secs_));
      }
      if (pq.PQconsumeInput(connection) == 0) {
        return tl::make_unexpected(trimmed(pq.PQerrorMessage(connection)));
      }
    }
    std::unique_ptr<PGresult, ClearResult> result(pq.PQgetResult(connection), ClearResult{&pq});
    if (result == nullptr) break;
    const ExecStatusType status = pq.PQresultStatus(result.get());
    if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
      // The primary message alone: the full text quotes the statement after "LINE 1:".
      const char* primary = pq.PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
      if (!failure) failure = trimmed(primary != nullptr ? primary : pq.PQerrorMessage(connection));
      continue;
    }
    if (failure) continue;
    const int column_count = pq.PQnfields(result.get());
    for (int r = 0; r < pq.PQntuples(result.get()); ++r) {
      row.columns.clear();
      for (int c = 0; c < column_count; ++c) {
        row.columns.emplace_back(pq.PQfname(result.get(), c), value_text(pq, result.get(), r, c));
      }
      sink(row);
    }
  }
  if (failure) return tl::make_unexpected(*failure);
  return {};
}

}  // namespace kapstats_db
