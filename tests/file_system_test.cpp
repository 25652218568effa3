// The operating system's file system, for real, in a temporary directory.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "tests/test_files.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {

class FileSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    files_ = platform::MakeSystemFileSystem();
#else
    files_ = platform::MakeSystemFileSystem(dir_.path().string());
#endif
  }

  // The path the program uses for `name`: a real path on Windows, a path on
  // drive C placed under the test's directory elsewhere.
  std::wstring ProgramPath(const std::string& name) const {
#ifdef _WIN32
    return (dir_ / name).wstring();
#else
    std::wstring wide;
    EXPECT_TRUE(platform::Utf8ToWide(name, &wide).ok()) << name;
    return L"C:\\" + wide;
#endif
  }
  fs::path Real(const std::string& name) const { return dir_ / name; }
  void Write(const std::string& name, const std::string& content) {
    test_files::WriteAll(Real(name), content);
  }
  std::string Read(const std::string& name) const { return test_files::ReadAll(Real(name)); }

  test_files::ScratchDir dir_{"fs"};
  std::unique_ptr<platform::FileSystem> files_;
};

TEST_F(FileSystemTest, ReadRecordCreatesAnAbsentFileEmpty) {
  std::vector<uint8_t> bytes{1, 2, 3};
  platform::SystemError error;
  ASSERT_TRUE(files_->ReadRecord(ProgramPath("SetUpDV.dat"), 423, &bytes, &error));
  EXPECT_TRUE(bytes.empty());
  ASSERT_TRUE(fs::exists(Real("SetUpDV.dat")));
  EXPECT_EQ(fs::file_size(Real("SetUpDV.dat")), 0u);
}

TEST_F(FileSystemTest, ReadRecordReadsTheFirstRecordOnly) {
  Write("SetUpDV.dat", std::string(423, 'a') + std::string(100, 'b'));
  std::vector<uint8_t> bytes;
  platform::SystemError error;
  ASSERT_TRUE(files_->ReadRecord(ProgramPath("SetUpDV.dat"), 423, &bytes, &error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string(423, 'a'));

  Write("short.dat", "abc");
  ASSERT_TRUE(files_->ReadRecord(ProgramPath("short.dat"), 423, &bytes, &error));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc");
}

TEST_F(FileSystemTest, ReadRecordReportsTheSystemDescription) {
  std::vector<uint8_t> bytes;
  platform::SystemError error;
  EXPECT_FALSE(files_->ReadRecord(ProgramPath("no-such-dir\\SetUpDV.dat"), 423, &bytes, &error));
  EXPECT_FALSE(error.description.empty());
}

TEST_F(FileSystemTest, ReplaceMovesTheCopyOverTheDatabase) {
  Write("Db.Mdb", "old database");
  Write("DbCo.Mdb", "compacted");
#ifndef _WIN32
  ::chmod(Real("Db.Mdb").c_str(), 0640);
#endif
  ASSERT_TRUE(files_->ReplaceAtomically(ProgramPath("DbCo.Mdb"), ProgramPath("Db.Mdb")));
  EXPECT_EQ(Read("Db.Mdb"), "compacted");
  EXPECT_FALSE(fs::exists(Real("DbCo.Mdb")));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(Real("Db.Mdb").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "the copy takes the database's permissions";
#endif
  EXPECT_TRUE(files_->DeleteIfPresent(ProgramPath("DbCo.Mdb")));
}

TEST_F(FileSystemTest, FailedReplaceLeavesTheDatabaseAndTheCopy) {
  Write("Db.Mdb", "old database");
  EXPECT_FALSE(files_->ReplaceAtomically(ProgramPath("DbCo.Mdb"), ProgramPath("Db.Mdb")));
  EXPECT_EQ(Read("Db.Mdb"), "old database");

  // The database held open by another program without sharing: the move
  // fails after the copy was flushed.
  Write("DbCo.Mdb", "compacted");
#ifdef _WIN32
  HANDLE held = ::CreateFileW(Real("Db.Mdb").wstring().c_str(), GENERIC_READ, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(files_->ReplaceAtomically(ProgramPath("DbCo.Mdb"), ProgramPath("Db.Mdb")));
  ::CloseHandle(held);
#else
  // Elsewhere: a database that is a directory cannot be replaced by a file.
  fs::remove(Real("Db.Mdb"));
  fs::create_directories(Real("Db.Mdb") / "inside");
  EXPECT_FALSE(files_->ReplaceAtomically(ProgramPath("DbCo.Mdb"), ProgramPath("Db.Mdb")));
  EXPECT_TRUE(fs::exists(Real("Db.Mdb") / "inside"));
  fs::remove_all(Real("Db.Mdb"));
  Write("Db.Mdb", "old database");
#endif
  EXPECT_EQ(Read("Db.Mdb"), "old database");
  EXPECT_EQ(Read("DbCo.Mdb"), "compacted");
}

TEST_F(FileSystemTest, DeleteIfPresent) {
  Write("x", "1");
  EXPECT_TRUE(files_->DeleteIfPresent(ProgramPath("x")));
  EXPECT_FALSE(fs::exists(Real("x")));
  EXPECT_TRUE(files_->DeleteIfPresent(ProgramPath("x")));
}

}  // namespace
