#include <errmsg.h>
#include <mysqld_error.h>

#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "connections.h"
#include "kapstats_core/number_format.h"

namespace kapstats_db {
namespace {

constexpr unsigned BINARY_CHARSET = 63;

// Refused connections and rejected logins are retried through a trusted local socket.
bool worth_retrying_on_socket(unsigned code) {
  return code == CR_CONNECTION_ERROR || code == CR_CONN_HOST_ERROR ||
         code == ER_ACCESS_DENIED_ERROR || code == ER_HOST_NOT_PRIVILEGED;
}

// What one result column is read as.
enum class ColumnKind { Integer, Double, Text, Other };

ColumnKind column_kind(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONGLONG:
      return ColumnKind::Integer;
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_FLOAT:
      return ColumnKind::Double;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:  // the text keeps the value's scale
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING:
      return ColumnKind::Text;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:  // TEXT columns, unless binary
      return field.charsetnr == BINARY_CHARSET ? ColumnKind::Other : ColumnKind::Text;
    default:
      return ColumnKind::Other;
  }
}

// The bound buffers of one result column.
struct Column {
  ColumnKind kind = ColumnKind::Other;
  bool is_unsigned = false;
  long long integer = 0;
  double number = 0;
  std::vector<char> text;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

void bind_column(const MYSQL_FIELD& field, Column& column, MYSQL_BIND& bind) {
  column.kind = column_kind(field);
  column.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  std::memset(&bind, 0, sizeof bind);
  bind.is_null = &column.is_null;
  bind.error = &column.error;
  bind.length = &column.length;
  if (column.kind == ColumnKind::Integer) {
    bind.buffer_type = MYSQL_TYPE_LONGLONG;
    bind.buffer = &column.integer;
    bind.is_unsigned = column.is_unsigned;
  } else if (column.kind == ColumnKind::Double) {
    bind.buffer_type = MYSQL_TYPE_DOUBLE;
    bind.buffer = &column.number;
  } else {
    column.text.resize(field.max_length + 1);
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = column.text.data();
    bind.buffer_length = column.text.size();
  }
}

std::string column_text(const Column& column) {
  if (column.is_null) return "NULL";
  switch (column.kind) {
    case ColumnKind::Integer:
      return column.is_unsigned ? std::to_string(static_cast<unsigned long long>(column.integer))
                                : std::to_string(column.integer);
    case ColumnKind::Double:
      return kapstats_core::format_plain_double(column.number);
    case ColumnKind::Text:
      return std::string(column.text.data(), std::min<size_t>(column.length, column.text.size()));
    case ColumnKind::Other:
      break;
  }
  return "NULL";
}

struct CloseStatement {
  const Libmariadb* db = nullptr;
  void operator()(MYSQL_STMT* statement) const { db->mysql_stmt_close(statement); }
};
struct FreeResult {
  const Libmariadb* db = nullptr;
  void operator()(MYSQL_RES* result) const { db->mysql_free_result(result); }
};

Done read_rows(const Libmariadb& db, MYSQL_STMT* statement, MYSQL_RES* metadata,
               const RowSink& sink) {
  const unsigned count = db.mysql_num_fields(metadata);
  const MYSQL_FIELD* fields = db.mysql_fetch_fields(metadata);
  std::vector<Column> columns(count);
  std::vector<MYSQL_BIND> binds(count);
  for (unsigned c = 0; c < count; ++c) bind_column(fields[c], columns[c], binds[c]);
  if (count > 0 && db.mysql_stmt_bind_result(statement, binds.data()) != 0) {
    return tl::make_unexpected(std::string(db.mysql_stmt_error(statement)));
  }
  TextRow row;
  while (true) {
    const int status = db.mysql_stmt_fetch(statement);
    if (status == MYSQL_NO_DATA) break;
    if (status == 1) return tl::make_unexpected(std::string(db.mysql_stmt_error(statement)));
    row.columns.clear();
    for (unsigned c = 0; c < count; ++c) {
      row.columns.emplace_back(fields[c].name, column_text(columns[c]));
    }
    sink(row);
  }
  return {};
}

// Shuts the connection's socket down at the deadline, unless the statement ended first. The
// client's read timeout bounds each read, not the statement: a server that sends one byte at a
// time within it would hold the run for as long as it likes. After the shutdown every read and
// write of the client fails at once, and the connection is no longer used.
class SocketDeadline {
 public:
  SocketDeadline(int socket, std::chrono::steady_clock::time_point deadline) {
    if (socket < 0) return;
    try {
      thread_ = std::thread([this, socket, deadline] {
        std::unique_lock lock(mutex_);
        if (!ended_.wait_until(lock, deadline, [this] { return statement_ended_; })) {
          ::shutdown(socket, SHUT_RDWR);
        }
      });
    } catch (const std::system_error&) {
      // No thread to spare: each read is still bounded by the read timeout.
    }
  }
  ~SocketDeadline() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      statement_ended_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  SocketDeadline(const SocketDeadline&) = delete;
  SocketDeadline& operator=(const SocketDeadline&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool statement_ended_ = false;
  std::thread thread_;
};

// The events the client waits for, as poll takes them.
short poll_events(int status) {
  short events = 0;
  if ((status & MYSQL_WAIT_READ) != 0) events |= POLLIN;
  if ((status & MYSQL_WAIT_WRITE) != 0) events |= POLLOUT;
  if ((status & MYSQL_WAIT_EXCEPT) != 0) events |= POLLPRI;
  return events;
}

// Why a connection was not made: the client's failure (its error on the handle), or the deadline.
enum class NotConnected { Failed, TimedOut };

// Connects and logs in without waiting past `deadline`, through the client's non-blocking calls:
// the connect timeout bounds only the TCP connection and the read timeout each read, so a server
// that sends its greeting slowly would otherwise hold the run.
tl::expected<MYSQL*, NotConnected> connect_by(const Libmariadb& db, MYSQL* raw, const char* host,
                                              const MysqlAddress& address,
                                              const std::string* socket_path,
                                              std::chrono::steady_clock::time_point deadline) {
  MYSQL* connected = nullptr;
  int status =
      db.mysql_real_connect_start(&connected, raw, host, address.user.c_str(),
                                  address.password.c_str(), address.database.c_str(), address.port,
                                  socket_path != nullptr ? socket_path->c_str() : nullptr, 0);
  while (status != 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return tl::make_unexpected(NotConnected::TimedOut);
    int wait_ms = static_cast<int>(left.count()) + 1;
    if ((status & MYSQL_WAIT_TIMEOUT) != 0) {
      wait_ms = std::min<int>(wait_ms, static_cast<int>(db.mysql_get_timeout_value_ms(raw)));
    }
    pollfd polled = {db.mysql_get_socket(raw), poll_events(status), 0};
    const int ready = ::poll(&polled, 1, wait_ms);
    if (ready < 0 && errno != EINTR) return tl::make_unexpected(NotConnected::Failed);
    int happened = 0;
    if (ready == 0) {
      if ((status & MYSQL_WAIT_TIMEOUT) == 0) continue;
      happened = MYSQL_WAIT_TIMEOUT;
    } else if (ready > 0) {
      // An error or a hang-up is read by the client as whatever it waited for.
      if ((polled.revents & (POLLIN | POLLERR | POLLHUP)) != 0) happened |= MYSQL_WAIT_READ;
      if ((polled.revents & (POLLOUT | POLLERR | POLLHUP)) != 0) happened |= MYSQL_WAIT_WRITE;
      if ((polled.revents & POLLPRI) != 0) happened |= MYSQL_WAIT_EXCEPT;
      happened &= status;
    }
    status = db.mysql_real_connect_cont(&connected, raw, happened);
  }
  if (connected == nullptr) return tl::make_unexpected(NotConnected::Failed);
  return connected;
}

}  // namespace

tl::expected<MysqlAddress, std::string> mysql_address(
    const kapstats_core::DatabaseAddress& address) {
  MysqlAddress target{address.user, address.password, "", 0, address.database};
  const std::string_view port = address.port;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), target.port, 10);
  if (port.empty() || error != std::errc{} || end != port.data() + port.size() ||
      target.port > 65535) {
    return tl::make_unexpected("invalid port number: " + address.port);
  }
  std::string_view host = address.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host.empty()) return tl::make_unexpected(std::string("empty host"));
  target.host = std::string(host);
  return target;
}

tl::expected<MysqlConnection, MysqlConnection::Refusal> MysqlConnection::attempt(
    const Libmariadb& db, const MysqlAddress& address, const std::string* socket_path,
    const EngineLimits& limits, std::chrono::steady_clock::time_point deadline) {
  MysqlConnection connection(db, db.mysql_init(nullptr), limits.statement_secs);
  MYSQL* raw = connection.connection_.get();
  if (raw == nullptr) return tl::make_unexpected(Refusal{0, "out of memory"});
  const unsigned timeout = static_cast<unsigned>(bounded_secs(limits.connect_secs));
  db.mysql_optionsv(raw, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  // A server that stops answering fails the read or write instead of holding the run.
  const unsigned io_timeout = static_cast<unsigned>(bounded_secs(limits.statement_secs));
  db.mysql_optionsv(raw, MYSQL_OPT_READ_TIMEOUT, &io_timeout);
  db.mysql_optionsv(raw, MYSQL_OPT_WRITE_TIMEOUT, &io_timeout);
  // Without a forced protocol the client would take "localhost" to mean its default socket.
  const unsigned protocol = socket_path != nullptr ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  db.mysql_optionsv(raw, MYSQL_OPT_PROTOCOL, &protocol);
  db.mysql_optionsv(raw, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The session's settings are part of the login, under its deadline: a server that answers them
  // slowly fails to connect instead of holding the run past the connect limit, and a setting the
  // server refuses is a failed login. Exact division keeps only 4 decimals by default; the
  // averages would then be rounded twice (by the server, then to 3 decimals by the reader) and
  // come out wrong just below a boundary. MariaDB stops a statement itself past
  // max_statement_time, a second after the client has stopped waiting; the setting is in a
  // comment only MariaDB reads (MySQL has no such variable).
  const std::string session =
      "SET SESSION div_precision_increment = 30 /*M!100108 , max_statement_time = " +
      std::to_string(bounded_secs(limits.statement_secs) + 1) + " */";
  db.mysql_optionsv(raw, MYSQL_INIT_COMMAND, session.c_str());
  db.mysql_optionsv(raw, MYSQL_OPT_NONBLOCK, nullptr);
  const char* host = socket_path != nullptr ? "localhost" : address.host.c_str();
  const tl::expected<MYSQL*, NotConnected> connected =
      connect_by(db, raw, host, address, socket_path, deadline);
  if (!connected) {
    if (connected.error() == NotConnected::TimedOut) {
      return tl::make_unexpected(Refusal{
          0, "no answer within " + std::to_string(bounded_secs(limits.connect_secs)) + "s"});
    }
    return tl::make_unexpected(Refusal{db.mysql_errno(raw), db.mysql_error(raw)});
  }
  return connection;
}

tl::expected<MysqlConnection, std::string> MysqlConnection::connect(
    const kapstats_core::DatabaseAddress& database, const EngineLimits& limits) {
  tl::expected<MysqlAddress, std::string> address = mysql_address(database);
  if (!address) return tl::make_unexpected(address.error());
  tl::expected<const Libmariadb*, std::string> library = load_libmariadb();
  if (!library) return tl::make_unexpected(library.error());
  const Libmariadb& db = **library;
  // One deadline for the whole set-up, the second attempt through the socket included.
  const auto deadline = deadline_after(limits.connect_secs);
  tl::expected<MysqlConnection, Refusal> first = attempt(db, *address, nullptr, limits, deadline);
  if (first) return std::move(*first);
  if (worth_retrying_on_socket(first.error().code)) {
    if (const std::optional<std::string>& socket = database.socket) {
      tl::expected<MysqlConnection, Refusal> second =
          attempt(db, *address, &*socket, limits, deadline);
      if (second) return std::move(*second);
      return tl::make_unexpected(second.error().text);
    }
  }
  return tl::make_unexpected(first.error().text);
}

Done MysqlConnection::command(const std::string& text) {
  const auto deadline = deadline_after(statement_secs_);
  const SocketDeadline guard(db_->mysql_get_socket(connection_.get()), deadline);
  if (db_->mysql_real_query(connection_.get(), text.data(), text.size()) != 0) {
    const std::string reason = db_->mysql_error(connection_.get());
    if (std::chrono::steady_clock::now() >= deadline) {
      return tl::make_unexpected(time_limit_text(statement_secs_) + ": " + reason);
    }
    return tl::make_unexpected(reason);
  }
  return {};
}

Done MysqlConnection::each_row(const SqlStatement& statement, const RowSink& sink) {
  const auto deadline = deadline_after(statement_secs_);
  Done done = [&] {
    const SocketDeadline guard(db_->mysql_get_socket(connection_.get()), deadline);
    return execute(statement, sink);
  }();
  // The deadline, the read timeout or the server's own limit ended it: say which limit.
  if (!done && std::chrono::steady_clock::now() >= deadline) {
    return tl::make_unexpected(time_limit_text(statement_secs_) + ": " + done.error());
  }
  return done;
}

Done MysqlConnection::execute(const SqlStatement& statement, const RowSink& sink) {
  const Libmariadb& db = *db_;
  MYSQL* raw = connection_.get();
  std::unique_ptr<MYSQL_STMT, CloseStatement> prepared(db.mysql_stmt_init(raw),
                                                       CloseStatement{&db});
  if (prepared == nullptr) return tl::make_unexpected(std::string(db.mysql_error(raw)));
  MYSQL_STMT* stmt = prepared.get();
  if (db.mysql_stmt_prepare(stmt, statement.text.data(), statement.text.size()) != 0) {
    return tl::make_unexpected(std::string(db.mysql_stmt_error(stmt)));
  }
  std::vector<MYSQL_BIND> params(statement.args.size());
  std::vector<unsigned long> lengths(statement.args.size());
  for (size_t i = 0; i < statement.args.size(); ++i) {
    std::memset(&params[i], 0, sizeof params[i]);
    lengths[i] = statement.args[i].size();
    params[i].buffer_type = MYSQL_TYPE_STRING;
    params[i].buffer = const_cast<char*>(statement.args[i].data());
    params[i].buffer_length = lengths[i];
    params[i].length = &lengths[i];
  }
  if (!params.empty() && db.mysql_stmt_bind_param(stmt, params.data()) != 0) {
    return tl::make_unexpected(std::string(db.mysql_stmt_error(stmt)));
  }
  if (db.mysql_stmt_execute(stmt) != 0)
    return tl::make_unexpected(std::string(db.mysql_stmt_error(stmt)));
  std::unique_ptr<MYSQL_RES, FreeResult> metadata(db.mysql_stmt_result_metadata(stmt),
                                                  FreeResult{&db});
  if (metadata == nullptr) return {};  // a statement without a result set
  // The widest value of every column is known once the whole result is stored.
  const my_bool update_max_length = 1;
  db.mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
  if (db.mysql_stmt_store_result(stmt) != 0) {
    return tl::make_unexpected(std::string(db.mysql_stmt_error(stmt)));
  }
  return read_rows(db, stmt, metadata.get(), sink);
}

}  // namespace kapstats_db
