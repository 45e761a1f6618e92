// The replacement of a file: the old content until commit, the whole new content after, nothing
// left behind either way.
#include "kapstats_core/replacement_file.h"

#include "kapstats_core/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kapstats_core {
namespace {

namespace fs = std::filesystem;

class ReplacementFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("kapstats-replacement-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    path_ = (folder_ / "report.json").string();
    std::ofstream(path_) << "old";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string content() const {
    std::ifstream file(path_);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::size_t files() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }

  // The replacement of `path`, made in its folder as ReportOutput opens it.
  static tl::expected<ReplacementFile, std::string> create(const std::string& path,
                                                           const std::string& name, mode_t mode) {
    const UniqueFd folder(::open(parent_folder(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
      return tl::make_unexpected("cannot create a file beside " + name + ": " +
                                 std::strerror(errno));
    return ReplacementFile::create(folder.get(), file_name(path), name, mode);
  }

  fs::path folder_;
  std::string path_;
};

TEST_F(ReplacementFileTest, TheFileChangesOnlyWhenTheWholeContentIsCommitted) {
  tl::expected<ReplacementFile, std::string> file = create(path_, "report", 0640);
  ASSERT_TRUE(file) << file.error();
  const std::string big(200 * 1024, 'x');  // more than is buffered: some of it is on disk
  file->write("new ");
  file->write(big);
  EXPECT_EQ("old", content());
  EXPECT_EQ(2u, files());
  ASSERT_TRUE(file->commit());
  EXPECT_EQ("new " + big, content());
  EXPECT_EQ(1u, files());
  struct stat status {};
  ASSERT_EQ(0, ::stat(path_.c_str(), &status));
  EXPECT_EQ(0640u, status.st_mode & 07777);
  EXPECT_FALSE(file->commit());  // once only
}

TEST_F(ReplacementFileTest, ContentNotCommittedLeavesTheFileAsItWas) {
  {
    tl::expected<ReplacementFile, std::string> file = create(path_, "report", 0644);
    ASSERT_TRUE(file) << file.error();
    file->write("half of a repo");
  }
  EXPECT_EQ("old", content());
  EXPECT_EQ(1u, files());
}

TEST_F(ReplacementFileTest, AFolderThatCannotTakeItFailsWithTheReason) {
  for (const std::string& path :
       {(folder_ / "missing" / "report.json").string(), (folder_ / "sub/").string()}) {
    tl::expected<ReplacementFile, std::string> file = create(path, "NAME", 0644);
    ASSERT_FALSE(file) << path;
    EXPECT_EQ("cannot create a file beside NAME: No such file or directory", file.error());
  }
  // A folder in the file's place: the content is written, then the rename fails.
  fs::create_directory(folder_ / "taken");
  tl::expected<ReplacementFile, std::string> file =
      create((folder_ / "taken").string(), "\"taken\"", 0644);
  ASSERT_TRUE(file) << file.error();
  file->write("x");
  const tl::expected<void, std::string> committed = file->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ("cannot replace \"taken\": Is a directory", committed.error());
  EXPECT_EQ(2u, files());  // the folder and report.json, no temporary file
}

}  // namespace
}  // namespace kapstats_core
