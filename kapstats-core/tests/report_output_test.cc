// Where a report goes: each kind of --output target with what it gives, and a report that cannot
// be delivered is a failure.
#include "kapstats_core/report_output.h"
#include "kapstats_core/signal_ending.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kapstats_core {
namespace {

namespace fs = std::filesystem;
using Kind = ReportOutput::Kind;

// Gives each test a folder of its own, so that a listing of names shows whether a temporary file
// exists or was left behind.
class ReportOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time in separate folders.
    folder_ = fs::temp_directory_path() /
              ("kapstats-output-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string at(const std::string& name) const { return (folder_ / name).string(); }

  static std::string content(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  static void put(const std::string& path, const std::string& text, mode_t mode) {
    // The unnamed stream closes at the end of this statement, so the text is written before the
    // chmod. The chmod then sets the exact mode, which the umask could have narrowed at creation.
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
  }
  // The names in the folder, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
      found.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared
    // with a literal list.
    std::sort(found.begin(), found.end());
    return found;
  }

  fs::path folder_;
};

TEST_F(ReportOutputTest, ARegularFileIsReplacedWholeAndKeepsItsMode) {
  put(at("report"), "old", 0600);
  tl::expected<ReportOutput, std::string> output = ReportOutput::open(at("report"), {});
  ASSERT_TRUE(output) << output.error();
  EXPECT_EQ(Kind::Replaced, output->kind());
  EXPECT_EQ(std::vector<std::string>{"report"}, names()) << "nothing is created before the text";
  output->write("new ");
  output->write(std::string(200 * 1024, 'x'));  // more than is buffered
  // Part of the text has outgrown the buffer by now, yet a reader of the path must still see the
  // old content until finish.
  EXPECT_EQ("old", content(at("report")));
  ASSERT_TRUE(output->finish());
  EXPECT_EQ("new " + std::string(200 * 1024, 'x'), content(at("report")));
  EXPECT_EQ(std::vector<std::string>{"report"}, names());
  struct stat status {};
  ASSERT_EQ(0, ::stat(at("report").c_str(), &status));
  // The mask drops the file type bits from st_mode and leaves the permissions. 0600 is the old
  // file's mode, carried over to its replacement.
  EXPECT_EQ(0600u, status.st_mode & 07777);
}

TEST_F(ReportOutputTest, ANewFileIsCreatedUnderTheUmaskAndALinkIsReplacedNotFollowed) {
  put(at("target"), "kept", 0644);
  fs::create_symlink(at("target"), at("link"));
  // The umask belongs to the whole process, so it is changed just around the two opens. The writes
  // and finishes come after it is restored, which means the mode of a new file has to be settled
  // at open: 0666 without the bits of 027 is 0640.
  const mode_t old_mask = ::umask(027);
  tl::expected<ReportOutput, std::string> fresh = ReportOutput::open(at("fresh"), {});
  tl::expected<ReportOutput, std::string> link = ReportOutput::open(at("link"), {});
  ::umask(old_mask);
  ASSERT_TRUE(fresh && link);
  fresh->write("a");
  ASSERT_TRUE(fresh->finish());
  link->write("b");
  ASSERT_TRUE(link->finish());
  struct stat status {};
  ASSERT_EQ(0, ::stat(at("fresh").c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_EQ("a", content(at("fresh")));
  // The link itself gives way to a regular file, and the file it pointed to keeps its content.
  EXPECT_FALSE(fs::is_symlink(at("link")));
  EXPECT_EQ("b", content(at("link")));
  EXPECT_EQ("kept", content(at("target")));
}

TEST_F(ReportOutputTest, AnEmptyReportStillReplacesTheFile) {
  put(at("report"), "old", 0644);
  tl::expected<ReportOutput, std::string> output = ReportOutput::open(at("report"), {});
  ASSERT_TRUE(output);
  // With no write before it, finish has to create the empty replacement itself.
  ASSERT_TRUE(output->finish());
  EXPECT_EQ("", content(at("report")));
}

TEST_F(ReportOutputTest, AnyLegalFileNameCanBeReplaced) {
  // 255 bytes is the usual limit for one file name on Linux, so a temporary name made by adding a
  // suffix to this one would be too long to create.
  const std::string longest = at(std::string(255, 'r'));
  put(longest, "old", 0644);
  tl::expected<ReportOutput, std::string> output = ReportOutput::open(longest, {});
  ASSERT_TRUE(output) << output.error();
  output->write("new");
  ASSERT_TRUE(output->finish());
  EXPECT_EQ("new", content(longest));
}

TEST_F(ReportOutputTest, ADeviceOrAFifoWithAReaderIsWrittenInPlace) {
  tl::expected<ReportOutput, std::string> null = ReportOutput::open("/dev/null", {});
  ASSERT_TRUE(null) << null.error();
  EXPECT_EQ(Kind::InPlace, null->kind());
  null->write("gone");
  EXPECT_TRUE(null->finish());
  // Replacing the target by a rename would have left a regular file here.
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  ASSERT_EQ(0, ::mkfifo(at("fifo").c_str(), 0600));
  std::string read;
  // Opening a FIFO for reading blocks until a writer opens it, so the reader needs its own thread.
  // The string it fills is not looked at until after the join.
  std::thread reader([&] { read = content(at("fifo")); });
  // The reader opens the FIFO in its own time: the writer waits for it, within reason.
  std::optional<tl::expected<ReportOutput, std::string>> opened;
  // Opening fails at once while no reader is there, so it is repeated up to 500 times with 10 ms
  // between attempts, about five seconds in all.
  for (int attempt = 0; attempt < 500 && !(opened && *opened); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    opened.emplace(ReportOutput::open(at("fifo"), {}));
  }
  tl::expected<ReportOutput, std::string>& fifo = *opened;
  ASSERT_TRUE(fifo) << fifo.error();
  EXPECT_EQ(Kind::InPlace, fifo->kind());
  fifo->write("through the fifo");
  // The output object is still alive at the join below, so finish must close the FIFO: the reader
  // stops at end of file, which comes once the write end is closed.
  EXPECT_TRUE(fifo->finish());
  reader.join();
  EXPECT_EQ("through the fifo", read);
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
}

TEST_F(ReportOutputTest, StandardOutputByItsNames) {
  for (const char* name : {"-", "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
    SCOPED_TRACE(name);
    tl::expected<ReportOutput, std::string> output = ReportOutput::open(std::string(name), {});
    ASSERT_TRUE(output);
    EXPECT_EQ(Kind::StandardOutput, output->kind());
  }
  // Without a target, the report goes to standard output too.
  EXPECT_EQ(Kind::StandardOutput, ReportOutput::open(std::nullopt, {})->kind());
}

TEST_F(ReportOutputTest, TargetsThatAreRefusedBeforeTheRun) {
  ::mkfifo(at("fifo").c_str(), 0600);
  fs::create_directory(at("folder"));
  put(at("stats.db"), "database", 0644);
  // The link has a different path from the database, so it can be refused only by finding out
  // which file it leads to.
  fs::create_symlink(at("stats.db"), at("to-db"));
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = at("socket");
  // The address was zeroed and one byte is held back, so the copied path stays terminated. Binding
  // is what creates the socket file; nothing has to listen on it.
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(0, ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address));
  // The second file does not exist, so its protection must work from the path, with no file on
  // disk to compare.
  const std::vector<ProtectedFile> protected_files = {{at("stats.db"), "the statistics database"},
                                                      {at("absent.conf"), "the configuration"}};
  struct Case {
    std::string path;
    std::string message;
  };
  // Opens the quoted path that the messages share; each expected message adds the file name and
  // the closing quote.
  const std::string q = "\"" + folder_.string() + "/";
  // Each row fails in open itself. The FIFO has no reader and must be refused without blocking,
  // and the last row shows control characters escaped, so that the message stays on one line.
  const Case cases[] = {
      {at("fifo"), "cannot write " + q + "fifo\": no process reads the FIFO"},
      {at("folder"), "cannot write " + q + "folder\": Is a directory"},
      {at("folder/"), "not a file name: " + q + "folder/\""},
      {"", "not a file name: \"\""},
      {socket_path,
       "cannot write " + q + "socket\": not a regular file, a character device or a FIFO"},
      {at("stats.db"), "will not write " + q + "stats.db\": it is the statistics database"},
      {at("to-db"), "will not write " + q + "to-db\": it is the statistics database"},
      {at("absent.conf"), "will not write " + q + "absent.conf\": it is the configuration"},
      {at("missing/report"), "cannot write " + q + "missing/report\": No such file or directory"},
      {at("line\nfeed\x1b[31m/x"),
       "cannot write " + q + "line\\nfeed\\u{1b}[31m/x\": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    tl::expected<ReportOutput, std::string> output = ReportOutput::open(c.path, protected_files);
    ASSERT_FALSE(output);
    EXPECT_EQ(c.message, output.error());
  }
  ::close(listener);
  // A refusal must leave the target as it was.
  EXPECT_EQ("database", content(at("stats.db")));
  EXPECT_TRUE(fs::is_fifo(at("fifo")));
}

TEST_F(ReportOutputTest, AWriteThatFailsIsReportedAtTheEnd) {
  // This device opens normally but fails writes for lack of space, so the error has to be kept
  // until finish returns it.
  tl::expected<ReportOutput, std::string> full = ReportOutput::open("/dev/full", {});
  ASSERT_TRUE(full);
  full->write("no room");
  const tl::expected<void, std::string> finished = full->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ("cannot write \"/dev/full\": No space left on device", finished.error());
}

TEST_F(ReportOutputTest, ASignalRemovesTheTemporaryFileAndEndsTheProcessByItself) {
  put(at("report"), "old", 0644);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      end_cleanly_on_signals();
      tl::expected<ReportOutput, std::string> output = ReportOutput::open(at("report"), {});
      if (!output) ::_exit(3);
      output->write("half a report");
      if (names().size() != 2) ::_exit(4);  // the temporary file is there
      ::raise(signal_number);
      ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(signal_number, WTERMSIG(status));
    EXPECT_EQ(std::vector<std::string>{"report"}, names());
    EXPECT_EQ("old", content(at("report")));
  }
}

}  // namespace
}  // namespace kapstats_core
