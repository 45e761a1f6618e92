// Where the statistics database is: the connection URL derived from the configuration, and for a
// MySQL server on this machine the path of a Unix socket that only trusted accounts control.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "kapstats_core/config.h"

namespace kapstats_core {

inline constexpr const char* MYSQL_SOCKET_CANDIDATES[] = {"/var/lib/mysql/mysql.sock",
                                                          "/var/run/mysqld/mysqld.sock"};

// "sqlite:" + the file path, or a mysql:// or postgres:// URL built from connect_string
// ([user[:password]@]host[:port][/database]) with db_name and the dialect's port as defaults.
// The password is percent-encoded; for MySQL a host "localhost" becomes 127.0.0.1 (the socket is
// looked for separately). A connect_string with neither "@" nor "/" is not used.
std::string database_url(const StatsConfig& config);

// For MySQL with host "localhost" (any letter case) in connect_string: the first trusted socket
// candidate, else nothing. Nothing for other dialects.
std::optional<std::string> mysql_local_socket(const StatsConfig& config);

// The first of `candidates` that is a socket (not a symbolic link) owned by root, "mysql" or
// "mariadb", in a directory owned by one of them and not writable by others.
std::optional<std::string> first_trusted_socket(const std::vector<std::string>& candidates);

}  // namespace kapstats_core
