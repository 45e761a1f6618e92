/*
 * Works out where the configured database is and expresses it as an address or a URL.
 * server_address splits connect_string into login, host, port and database, with defaults for what
 * is absent, while connect_host reports only a host that was really named, which decides whether a
 * MySQL socket is looked for. database_address combines both results; database_url builds text
 * from the server fields alone. mask_credentials hides passwords in text that contains such URLs.
 */
#include "kapstats_core/database_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "kapstats_core/accounts.h"
#include "kapstats_core/text.h"

namespace kapstats_core {
namespace {

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" split at the last colon; without one the port is `default_port`.
HostPort split_host_port(std::string_view text, std::string_view default_port) {
  // "db:3307" gives host "db" and port "3307"; plain "db" gets the default port.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), std::string(default_port)};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Every byte but ASCII letters, digits and "-._~" as "%XX" in upper-case hex.

// The server fields of `config`'s connect_string, without the socket.
DatabaseAddress server_address(const StatsConfig& config) {
  const bool mysql = config.db_type == Dialect::MySql;
  DatabaseAddress address;
  address.dialect = config.db_type;
  // The configured name is only a fallback; a "/database" part in connect_string replaces it
  // below.
  address.database = config.db_name;
  const std::string default_port = mysql ? "3306" : "5432";
  const std::string_view s = config.connect_string;
  std::string_view location;  // host[:port][/database]
  // The last "@" ends the login, so a password may contain one: "bob:p@ss@db:3307/kap" gives user
  // "bob", password "p@ss" and location "db:3307/kap".
  if (const std::size_t at = s.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_part = s.substr(0, at);
    // The first colon ends the user name, so later colons belong to the password.
    const std::size_t colon = user_part.find(':');
    address.named_user = true;
    address.user = std::string(user_part.substr(0, colon));
    if (colon != std::string_view::npos)
      address.password = std::string(user_part.substr(colon + 1));
    location = s.substr(at + 1);
  } else if (s.find('/') != std::string_view::npos) {
    location = s;
  } else {
    // With neither "@" nor "/" the text is not taken as a host at all, and the loopback address is
    // used.
    location = "127.0.0.1";
  }
  const std::size_t slash = location.find('/');
  if (slash != std::string_view::npos) address.database = std::string(location.substr(slash + 1));
  HostPort hp = split_host_port(location.substr(0, slash), default_port);
  // MySQL client libraries commonly read "localhost" as a request for the Unix socket. The numeric
  // address keeps this a TCP location; the socket is reported separately in DatabaseAddress.
  address.host = (mysql && ascii_iequals(hp.host, "localhost")) ? "127.0.0.1" : std::move(hp.host);
  address.port = std::move(hp.port);
  return address;
}

// The host that connect_string names, when a socket may be looked for.
std::optional<std::string> connect_host(std::string_view s) {
  // Follows the same "@" and "/" rules as server_address but leaves "localhost" as written,
  // because mysql_local_socket compares against that name. ":3306" names a port without a host and
  // gives nothing.
  std::string_view text;
  if (const std::size_t at = s.rfind('@'); at != std::string_view::npos) {
    text = s.substr(at + 1);
  } else if (s.find('/') == std::string_view::npos) {
    return std::nullopt;
  } else {
    text = s;
  }
  const std::string_view part = text.substr(0, text.find('/'));
  const std::size_t colon = part.rfind(':');
  if (colon == std::string_view::npos) return std::string(part);
  if (colon == 0) return std::nullopt;
  return std::string(part.substr(0, colon));
}

// Root is always in the list; the account names add their ids only when they exist on this system.
// The search before each insertion avoids duplicates when two names share an id.
std::vector<uid_t> trusted_owners() {
  std::vector<uid_t> owners = {0};
  for (const char* name : {"mysql", "mariadb"}) {
    Result<std::uint32_t> uid = uid_for_username(name);
    if (uid && std::find(owners.begin(), owners.end(), *uid) == owners.end()) {
      owners.push_back(*uid);
    }
  }
  return owners;
}

bool is_trusted_socket(const std::string& candidate) {
  const std::vector<uid_t> owners = trusted_owners();
  const auto trusted = [&owners](uid_t uid) {
    return std::find(owners.begin(), owners.end(), uid) != owners.end();
  };
  struct stat socket_status {};
  // lstat does not follow a symbolic link, so a link at the candidate path fails the socket test
  // even if it points to a real socket.
  if (::lstat(candidate.c_str(), &socket_status) != 0) return false;
  if (!S_ISSOCK(socket_status.st_mode) || !trusted(socket_status.st_uid)) return false;
  const std::string directory = std::filesystem::path(candidate).parent_path().string();
  struct stat directory_status {};
  // Here links are followed, so a directory reached through one, as /var/run often is, is judged
  // by its target.
  if (::stat(directory.c_str(), &directory_status) != 0) return false;
  // Whoever can write to the directory could put another socket in place, so its owner is checked
  // as well. World-writable directories are refused even with the sticky bit, so a socket directly
  // in a /tmp of mode 1777 does not qualify.
  return trusted(directory_status.st_uid) && (directory_status.st_mode & S_IWOTH) == 0;
}

}  // namespace

DatabaseAddress database_address(const StatsConfig& config) {
  if (config.db_type == Dialect::Sqlite) {
    DatabaseAddress address;
    address.sqlite_path = config.sqlite_db_path;
    return address;
  }
  DatabaseAddress address = server_address(config);
  address.socket = mysql_local_socket(config);
  return address;
}

std::string percent_encode(std::string_view text) {
  std::string out;
  // The unsigned type matters: a negative char would be widened and print more than two hex
  // digits. "é" in UTF-8 becomes "%C3%A9", and "@" becomes "%40".
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", c);
      out += buffer;
    }
  }
  return out;
}

std::string database_url(const DatabaseAddress& address) {
  switch (address.dialect) {
    case Dialect::Sqlite:
      return "sqlite:" + address.sqlite_path;
    case Dialect::MySql:
    case Dialect::Postgres:
      break;
  }
  const std::string scheme = address.dialect == Dialect::MySql ? "mysql://" : "postgres://";
  // The user is encoded as the password is: an "@" or ":" of either cannot be read as the end of
  // the login, by libpq or by mask_credentials.
  const std::string user = percent_encode(address.user);
  // The colon appears whenever a login was given, even with an empty password. User "bob" with
  // password "p@s" gives "bob:p%40s".
  const std::string login =
      address.named_user ? user + ":" + percent_encode(address.password) : user;
  return scheme + login + "@" + address.host + ":" + address.port + "/" + address.database;
}

// Goes straight to server_address because the URL has no place for a socket, which spares the
// account and file system lookups of database_address.
std::string database_url(const StatsConfig& config) {
  if (config.db_type == Dialect::Sqlite) return database_url(database_address(config));
  return database_url(server_address(config));
}

std::string mask_credentials(std::string_view text) {
  std::string masked(text);
  for (std::string_view prefix : {"mysql://", "postgres://", "postgresql://"}) {
    size_t scan = 0;
    while (true) {
      const size_t start = masked.find(prefix, scan);
      if (start == std::string::npos) break;
      const size_t user = start + prefix.size();
      const size_t at = masked.find('@', user);
      if (at == std::string::npos) break;
      const size_t colon = masked.find(':', user);
      // The first colon comes after the "@", so it is not part of the login and there is no
      // password here; the search moves on to the next URL.
      if (colon == std::string::npos || colon > at) {
        scan = user;
        continue;
      }
      masked.replace(colon + 1, at - colon - 1, "***");
      // Continues just behind the three asterisks, so the loop advances even when the password was
      // shorter than its mask.
      scan = colon + 1 + 3;
    }
  }
  return masked;
}

std::optional<std::string> mysql_local_socket(const StatsConfig& config) {
  if (config.db_type != Dialect::MySql) return std::nullopt;
  const std::optional<std::string> host = connect_host(config.connect_string);
  if (!host || !ascii_iequals(*host, "localhost")) return std::nullopt;
  return first_trusted_socket(std::vector<std::string>(std::begin(MYSQL_SOCKET_CANDIDATES),
                                                       std::end(MYSQL_SOCKET_CANDIDATES)));
}

// The order of the candidates is their priority, as the first acceptable one is returned.
std::optional<std::string> first_trusted_socket(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (is_trusted_socket(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kapstats_core
