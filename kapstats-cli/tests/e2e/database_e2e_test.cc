// Opening the statistics database through the real binary: failures, and the MySQL fallback to
// a trusted local socket.
#include <gtest/gtest.h>
#include <pwd.h>

#include <cstdlib>

#include "end_to_end.h"

namespace kapstats_cli::testing_support {
namespace {

// The 0 is what without_timestamp leaves, and the final newline belongs to the expected output.
constexpr const char* FAILED_TO_CONNECT =
    R"({"result":"Failed to connect to database","timestamp":0,"mySqlRgd":"disabled"})"
    "\n";

// Takes the test servers' addresses from the environment. Each test then writes a configuration
// into the sandbox and runs the program against it.
class DatabaseEndToEnd : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // looked for here before going on.
    if (IsSkipped() || HasFailure()) return;
    const char* mysql_port = std::getenv("KAPSTATS_TEST_MYSQL_PORT");
    const char* mysql_socket = std::getenv("KAPSTATS_TEST_MYSQL_SOCKET");
    const char* pg_port = std::getenv("KAPSTATS_TEST_PG_PORT");
    // All three variables are needed. In CI their absence is a failure, so that these tests cannot
    // drop out unnoticed; elsewhere it only skips them.
    if (mysql_port == nullptr || mysql_socket == nullptr || pg_port == nullptr) {
      if (std::getenv("CI") != nullptr) FAIL() << "test database servers not started";
      GTEST_SKIP() << "no test database servers; run scripts/test.sh";
    }
    mysql_port_ = mysql_port;
    mysql_socket_ = mysql_socket;
    pg_port_ = pg_port;
  }

  // Serves both outcomes: a failed connection also exits with 0 and an empty standard error, so
  // only the returned document tells them apart.
  std::string run_json() {
    const ProcessOutput output = sandbox().run({"-j"});
    EXPECT_EQ(0, output.exit_status);
    EXPECT_EQ("", output.err);
    return without_timestamp(output.out);
  }

  // The socket of the test server at the first place the program looks for one, in a folder
  // owned by the "mysql" account with the given mode.
  void place_server_socket(mode_t folder_mode) {
    const passwd* mysql = ::getpwnam("mysql");
    // ASSERT returns from this helper only; the calling test still continues, with the failure
    // recorded.
    ASSERT_NE(nullptr, mysql);
    sandbox().place_directory("/var/lib/mysql", folder_mode, mysql->pw_uid, mysql->pw_gid);
    sandbox().bind(mysql_socket_, "/var/lib/mysql/mysql.sock");
  }

  std::string mysql_port_;
  std::string mysql_socket_;
  std::string pg_port_;
};

TEST_F(DatabaseEndToEnd, WrongPasswordsAndUnreachableServersNeverShowThePassword) {
  // The first two reach the running servers with a password they reject; the other two name port 9
  // instead of a test server's port. Between them they also cover both spellings, "postgres" and
  // "postgresql".
  const std::string connect_strings[] = {
      "db_type = mysql\nconnect_string = stats:S3cretPw@127.0.0.1:" + mysql_port_ + "/kapstats\n",
      "db_type = postgres\nconnect_string = stats:S3cretPw@127.0.0.1:" + pg_port_ + "/kapstats\n",
      "db_type = mysql\nconnect_string = stats:S3cretPw@127.0.0.1:9/kapstats\n",
      "db_type = postgresql\nconnect_string = stats:S3cretPw@127.0.0.1:9/kapstats\n",
  };
  for (const std::string& config : connect_strings) {
    SCOPED_TRACE(config);
    sandbox().place_file(CONFIG, config);
    const ProcessOutput output = sandbox().run({"-j"});
    EXPECT_EQ(0, output.exit_status);
    // The same document is expected in all four cases, so it does not reveal whether the login or
    // the server was the trouble.
    EXPECT_EQ(FAILED_TO_CONNECT, without_timestamp(output.out));
    EXPECT_EQ(std::string::npos, output.out.find("S3cretPw"));
    EXPECT_EQ(std::string::npos, output.err.find("S3cretPw"));
  }
}

// An empty summary rather than the connection error shows that the database was opened. The second
// place_file writes to the same CONFIG path, so the second run uses the other server.
TEST_F(DatabaseEndToEnd, ServersWithTheRightLoginOpen) {
  sandbox().place_file(CONFIG, "db_type = mysql\nconnect_string = stats:stats-pw@127.0.0.1:" +
                                   mysql_port_ + "/kapstats\n");
  EXPECT_EQ(EMPTY_SUMMARY, run_json());
  sandbox().place_file(CONFIG, "db_type = postgres\nconnect_string = stats:stats-pw@127.0.0.1:" +
                                   pg_port_ + "/kapstats\n");
  EXPECT_EQ(EMPTY_SUMMARY, run_json());
}

TEST_F(DatabaseEndToEnd, ARejectedTcpLoginRetriesThroughATrustedSocket) {
  // "sockonly" may log in through the socket only: over TCP the server rejects it.
  sandbox().place_file(CONFIG, "db_type = mysql\nconnect_string = sockonly:sock-pw@localhost:" +
                                   mysql_port_ + "/kapstats\n");
  // This first run shows that the login fails while no socket is in place. The success below, with
  // the configuration unchanged, can then come only from the socket.
  EXPECT_EQ(FAILED_TO_CONNECT, run_json());
  place_server_socket(0755);
  EXPECT_EQ(EMPTY_SUMMARY, run_json());
}

TEST_F(DatabaseEndToEnd, ASocketInAFolderWritableByOthersIsNotUsed) {
  sandbox().place_file(CONFIG, "db_type = mysql\nconnect_string = sockonly:sock-pw@localhost:" +
                                   mysql_port_ + "/kapstats\n");
  // Apart from the folder's mode, the setup is that of the test above: 0755 connects and 0777 must
  // not, so the refusal is due to the mode alone.
  place_server_socket(0777);
  EXPECT_EQ(FAILED_TO_CONNECT, run_json());
}

TEST_F(DatabaseEndToEnd, AnUnopenableSqliteFileFailsToConnect) {
  // The parent folder is missing as well, so SQLite cannot create the file instead of failing.
  sandbox().place_file(CONFIG, "db_path = /nonexistent/folder/stats.db\n");
  EXPECT_EQ(FAILED_TO_CONNECT, run_json());
}

}  // namespace
}  // namespace kapstats_cli::testing_support
