#include "kapstats_core/database_location.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "kapstats_core/text.h"

namespace kapstats_core {
namespace {

constexpr long FALLBACK_PASSWD_BUFFER_BYTES = 16384;

struct HostPort {
  std::string host;
  std::string port;
};

// "host:port" split at the last colon; without one the port is `default_port`.
HostPort split_host_port(std::string_view text, std::string_view default_port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return {std::string(text), std::string(default_port)};
  return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
}

// Every byte but ASCII letters, digits and "-._~" as "%XX" in upper-case hex.
std::string percent_encode(std::string_view text) {
  std::string out;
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

std::string server_url(const StatsConfig& config) {
  const bool mysql = config.db_type == Dialect::MySql;
  const std::string scheme = mysql ? "mysql" : "postgres";
  const std::string default_port = mysql ? "3306" : "5432";
  const std::string_view s = config.connect_string;
  const auto host_for_url = [mysql](std::string host) {
    return (mysql && ascii_iequals(host, "localhost")) ? std::string("127.0.0.1") : host;
  };

  if (const std::size_t at = s.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_part = s.substr(0, at);
    const std::string_view rest = s.substr(at + 1);
    const std::size_t colon = user_part.find(':');
    const std::string_view user = user_part.substr(0, colon);
    const std::string_view password =
        colon == std::string_view::npos ? std::string_view() : user_part.substr(colon + 1);
    const std::size_t slash = rest.find('/');
    const std::string database =
        slash == std::string_view::npos ? config.db_name : std::string(rest.substr(slash + 1));
    const HostPort hp = split_host_port(rest.substr(0, slash), default_port);
    return scheme + "://" + std::string(user) + ":" + percent_encode(password) + "@" +
           host_for_url(hp.host) + ":" + hp.port + "/" + database;
  }
  if (const std::size_t slash = s.find('/'); slash != std::string_view::npos) {
    const HostPort hp = split_host_port(s.substr(0, slash), default_port);
    return scheme + "://root@" + host_for_url(hp.host) + ":" + hp.port + "/" +
           std::string(s.substr(slash + 1));
  }
  return scheme + "://root@127.0.0.1:" + default_port + "/" + config.db_name;
}

// The host that connect_string names, when a socket may be looked for.
std::optional<std::string> connect_host(std::string_view s) {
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

std::optional<uid_t> account_uid(const char* name) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = FALLBACK_PASSWD_BUFFER_BYTES;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  passwd record{};
  passwd* entry = nullptr;
  if (::getpwnam_r(name, &record, buffer.data(), buffer.size(), &entry) != 0 || entry == nullptr) {
    return std::nullopt;
  }
  return entry->pw_uid;
}

std::vector<uid_t> trusted_owners() {
  std::vector<uid_t> owners = {0};
  for (const char* name : {"mysql", "mariadb"}) {
    std::optional<uid_t> uid = account_uid(name);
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
  if (::lstat(candidate.c_str(), &socket_status) != 0) return false;
  if (!S_ISSOCK(socket_status.st_mode) || !trusted(socket_status.st_uid)) return false;
  const std::string directory = std::filesystem::path(candidate).parent_path().string();
  struct stat directory_status {};
  if (::stat(directory.c_str(), &directory_status) != 0) return false;
  return trusted(directory_status.st_uid) && (directory_status.st_mode & S_IWOTH) == 0;
}

}  // namespace

std::string database_url(const StatsConfig& config) {
  if (config.db_type == Dialect::Sqlite) return "sqlite:" + config.sqlite_db_path;
  return server_url(config);
}

std::optional<std::string> mysql_local_socket(const StatsConfig& config) {
  if (config.db_type != Dialect::MySql) return std::nullopt;
  const std::optional<std::string> host = connect_host(config.connect_string);
  if (!host || !ascii_iequals(*host, "localhost")) return std::nullopt;
  return first_trusted_socket(std::vector<std::string>(std::begin(MYSQL_SOCKET_CANDIDATES),
                                                       std::end(MYSQL_SOCKET_CANDIDATES)));
}

std::optional<std::string> first_trusted_socket(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (is_trusted_socket(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace kapstats_core
