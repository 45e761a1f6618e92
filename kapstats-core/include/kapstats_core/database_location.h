// Where the statistics database is: the connection data derived from the configuration, its URL
// form for libpq and for display, the masking of passwords in texts that may show such a URL,
// and for a MySQL server on this machine the path of a Unix socket that only trusted accounts
// control.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kapstats_core/config.h"

namespace kapstats_core {

inline constexpr const char* MYSQL_SOCKET_CANDIDATES[] = {"/var/lib/mysql/mysql.sock",
                                                          "/var/run/mysqld/mysqld.sock"};

// The connection data of the statistics database. For SQLite only `dialect` and `sqlite_path`
// are set; for a server the other fields come from connect_string
// ([user[:password]@]host[:port][/database]), with db_name and the dialect's port as defaults,
// user "root" without a user part and an empty password without one. For MySQL a host
// "localhost" (any letter case) becomes 127.0.0.1 and the trusted local socket, if any, is in
// `socket`. A connect_string with neither "@" nor "/" is not used: 127.0.0.1 and the defaults.
struct DatabaseAddress {
  Dialect dialect = Dialect::Sqlite;
  std::string sqlite_path;
  std::string user = "root";
  std::string password;     // as written, not encoded
  bool named_user = false;  // connect_string has a user part (its URL then shows a password)
  std::string host;         // as written, brackets of an IPv6 address included
  std::string port;         // as written; not checked to be a number
  std::string database;
  std::optional<std::string> socket;  // MySQL: the trusted local socket for a local host
};

// The address of the configuration's database. Looks for the MySQL socket on the file system.
DatabaseAddress database_address(const StatsConfig& config);

// `text` with every byte but RFC 3986's unreserved characters (letters, digits, "-", ".", "_",
// "~") written as %XX.
std::string percent_encode(std::string_view text);

// "sqlite:" + the file path, or "mysql://" / "postgres://" + the percent-encoded user, (with a
// named user) ":" and the percent-encoded password, "@", host, ":", port, "/", database.
std::string database_url(const DatabaseAddress& address);

// database_url of database_address(config), without looking for a socket.
std::string database_url(const StatsConfig& config);

// Returns `text` with the password of every mysql://, postgres:// and postgresql:// URL replaced
// by "***"; user name, ":" and "@" stay. Text without such a URL comes back unchanged.
std::string mask_credentials(std::string_view text);

// For MySQL with host "localhost" (any letter case) in connect_string: the first trusted socket
// candidate, else nothing. Nothing for other dialects.
std::optional<std::string> mysql_local_socket(const StatsConfig& config);

// The first of `candidates` that is a socket (not a symbolic link) owned by root, "mysql" or
// "mariadb", in a directory owned by one of them and not writable by others.
std::optional<std::string> first_trusted_socket(const std::vector<std::string>& candidates);

}  // namespace kapstats_core
