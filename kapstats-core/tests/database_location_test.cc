#include "kapstats_core/database_location.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kapstats_core {
namespace {

StatsConfig config_of(Dialect dialect, std::string connect_string) {
  StatsConfig config;
  config.db_type = dialect;
  config.connect_string = std::move(connect_string);
  return config;
}

TEST(DatabaseUrl, EveryConnectStringShape) {
  struct Case {
    Dialect dialect;
    const char* connect_string;
    const char* url;
  };
  const Case cases[] = {
      {Dialect::MySql, "localhost/kapstats2", "mysql://root@127.0.0.1:3306/kapstats2"},
      {Dialect::Postgres, "localhost/kapstats2", "postgres://root@localhost:5432/kapstats2"},
      {Dialect::MySql, "db.example:3307/stats", "mysql://root@db.example:3307/stats"},
      {Dialect::MySql, "LOCALHOST/stats", "mysql://root@127.0.0.1:3306/stats"},
      {Dialect::MySql, "dbhost", "mysql://root@127.0.0.1:3306/kapstats2"},
      {Dialect::Postgres, "dbhost", "postgres://root@127.0.0.1:5432/kapstats2"},
      {Dialect::MySql, "stats@db.example", "mysql://stats:@db.example:3306/kapstats2"},
      {Dialect::MySql, "stats:pw@db.example:3307/", "mysql://stats:pw@db.example:3307/"},
      {Dialect::MySql, "stats:p@ss:w/rd% x@localhost:3306/kapstats2",
       "mysql://stats:p%40ss%3Aw%2Frd%25%20x@127.0.0.1:3306/kapstats2"},
      {Dialect::Postgres, "stats:s3cr-et_.~@localhost/db",
       "postgres://stats:s3cr-et_.~@localhost:5432/db"},
      {Dialect::Postgres, "stats:pässwort@h/db", "postgres://stats:p%C3%A4sswort@h:5432/db"},
      {Dialect::MySql, "u:p@[::1]:3306/db", "mysql://u:p@[::1]:3306/db"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect_string);
    EXPECT_EQ(c.url, database_url(config_of(c.dialect, c.connect_string)));
  }
}

// Whatever the user name and password hold, the shown URL reads them back as they are and its
// masked form holds the password in no form.
TEST(DatabaseUrl, MaskedUrlsNeverHoldThePassword) {
  const std::pair<const char*, const char*> logins[] = {
      {"a@b", "Xk7Qsecret"},
      {"stats", "p@ss:w/rd"},
      {"us er", "pa ss%20?#&"},
      {"j\xc3\xb6rg",
       "s\xc3\xa9"
       "cr\xc3\xa8t"},
      {"a%40b", "x@y@z"},
      {"q?u#e&r/y", "::@@//"},
  };
  for (Dialect dialect : {Dialect::MySql, Dialect::Postgres}) {
    for (const auto& [user, password] : logins) {
      SCOPED_TRACE(std::string(user) + " / " + password);
      const StatsConfig config =
          config_of(dialect, std::string(user) + ":" + password + "@db.example/stats");
      const DatabaseAddress address = database_address(config);
      ASSERT_EQ(user, address.user);
      ASSERT_EQ(password, address.password);
      const std::string masked = mask_credentials(database_url(config));
      EXPECT_EQ(std::string(dialect == Dialect::MySql ? "mysql://" : "postgres://") +
                    percent_encode(user) +
                    ":***@db.example:" + (dialect == Dialect::MySql ? "3306" : "5432") + "/stats",
                masked);
      EXPECT_EQ(std::string::npos, masked.find(percent_encode(password)));
    }
  }
}

TEST(DatabaseAddress, TheFieldsOfTheConnectString) {
  DatabaseAddress address =
      database_address(config_of(Dialect::Postgres, "stats:p@ss:w/rd@[::1]:5433/db/x"));
  EXPECT_EQ(Dialect::Postgres, address.dialect);
  EXPECT_EQ("stats", address.user);
  EXPECT_EQ("p@ss:w/rd", address.password);
  EXPECT_TRUE(address.named_user);
  EXPECT_EQ("[::1]", address.host);
  EXPECT_EQ("5433", address.port);
  EXPECT_EQ("db/x", address.database);
  EXPECT_EQ(std::nullopt, address.socket);
  EXPECT_EQ("postgres://stats:p%40ss%3Aw%2Frd@[::1]:5433/db/x", database_url(address));

  address = database_address(config_of(Dialect::MySql, "dbhost"));
  EXPECT_EQ("root", address.user);
  EXPECT_EQ("", address.password);
  EXPECT_FALSE(address.named_user);
  EXPECT_EQ("127.0.0.1", address.host);
  EXPECT_EQ("3306", address.port);
  EXPECT_EQ("kapstats2", address.database);

  StatsConfig sqlite;
  sqlite.sqlite_db_path = "/srv/stats.db";
  address = database_address(sqlite);
  EXPECT_EQ(Dialect::Sqlite, address.dialect);
  EXPECT_EQ("/srv/stats.db", address.sqlite_path);
}

TEST(DatabaseUrl, SqliteIsThePath) {
  StatsConfig config;
  config.sqlite_db_path = "/srv/stats.db";
  EXPECT_EQ("sqlite:/srv/stats.db", database_url(config));
}

TEST(MaskCredentials, HidesPasswordsOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"mysql://stats:s3cret@127.0.0.1:3306/kapstats2",
       "mysql://stats:***@127.0.0.1:3306/kapstats2"},
      {"mysql://root:@127.0.0.1:3306/db", "mysql://root:***@127.0.0.1:3306/db"},
      {"postgres://root@localhost:5432/db", "postgres://root@localhost:5432/db"},
      {"postgresql://u:p%40ss@h/db failed", "postgresql://u:***@h/db failed"},
      {"mysql://host-only", "mysql://host-only"},
      {"a mysql://a:1@h and mysql://b:2@h", "a mysql://a:***@h and mysql://b:***@h"},
      {"postgres://x:y@h postgresql://z:w@h", "postgres://x:***@h postgresql://z:***@h"},
      {"no url here: user:pw@host", "no url here: user:pw@host"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.expected, mask_credentials(c.text));
  }
}

TEST(MysqlLocalSocket, OnlyForMysqlOnLocalhost) {
  // Whatever the machine has at the candidate paths, these never look for a socket.
  EXPECT_EQ(std::nullopt, mysql_local_socket(config_of(Dialect::Postgres, "localhost/x")));
  EXPECT_EQ(std::nullopt, mysql_local_socket(config_of(Dialect::Sqlite, "localhost/x")));
  EXPECT_EQ(std::nullopt, mysql_local_socket(config_of(Dialect::MySql, "localhost")));
  EXPECT_EQ(std::nullopt, mysql_local_socket(config_of(Dialect::MySql, "db.example/x")));
  EXPECT_EQ(std::nullopt, mysql_local_socket(config_of(Dialect::MySql, "u:p@:3306/x")));
  EXPECT_EQ(std::nullopt, mysql_local_socket(config_of(Dialect::MySql, "u:p@127.0.0.1/x")));
}

// A scratch folder with a listening Unix socket in it.
class SocketCandidates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own and chown the candidates";
    folder_ =
        std::filesystem::temp_directory_path() / ("kapstats-sock-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    ::chmod(folder_.c_str(), 0755);
    socket_ = (folder_ / "mysqld.sock").string();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.copy(address.sun_path, sizeof address.sun_path - 1);
    ASSERT_EQ(0, ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address));
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path folder_;
  std::string socket_;
  int fd_ = -1;
};

TEST_F(SocketCandidates, AcceptsARootOwnedSocketInAProtectedFolder) {
  const std::string missing = (folder_ / "missing.sock").string();
  EXPECT_EQ(socket_, first_trusted_socket({missing, socket_}));
}

TEST_F(SocketCandidates, RejectsASymbolicLink) {
  const std::string link = (folder_ / "link.sock").string();
  std::filesystem::create_symlink(socket_, link);
  EXPECT_EQ(std::nullopt, first_trusted_socket({link}));
}

TEST_F(SocketCandidates, RejectsAFolderWritableByOthers) {
  ::chmod(folder_.c_str(), 0777);
  EXPECT_EQ(std::nullopt, first_trusted_socket({socket_}));
}

TEST_F(SocketCandidates, RejectsAForeignOwner) {
  ASSERT_EQ(0, ::chown(socket_.c_str(), 65534, 65534));
  EXPECT_EQ(std::nullopt, first_trusted_socket({socket_}));
  ASSERT_EQ(0, ::chown(socket_.c_str(), 0, 0));
  ASSERT_EQ(0, ::chown(folder_.c_str(), 65534, 65534));
  EXPECT_EQ(std::nullopt, first_trusted_socket({socket_}));
}

TEST_F(SocketCandidates, RejectsAFileThatIsNoSocket) {
  const std::string file = (folder_ / "plain.sock").string();
  { std::ofstream(file) << "x"; }
  EXPECT_EQ(std::nullopt, first_trusted_socket({file}));
}

}  // namespace
}  // namespace kapstats_core
