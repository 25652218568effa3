#include <gtest/gtest.h>

#include <string>

#include "settings/setup_record.h"
#include "tests/doubles/fakes.h"

namespace {

// A 423-byte record whose field 3 holds `directory`, padded with spaces.
std::string RecordWithDirectory(const std::string& directory,
                                size_t length = settings::SetupRecord::kLength) {
  std::string record(settings::SetupRecord::kLength, 'x');
  record.replace(3, 180, std::string(180, ' '));
  record.replace(3, directory.size(), directory);
  record.resize(length, 'y');
  return record;
}

class SetupRecordTest : public ::testing::Test {
 protected:
  settings::ReadResult Read() { return settings::ReadDataDirectory(files, *code_page, record); }

  fakes::Journal journal;
  fakes::FakeFileSystem files{journal};
  std::unique_ptr<platform::CodePage> code_page = platform::MakeSystemCodePage();
  settings::SetupRecord record;
};

TEST_F(SetupRecordTest, FieldThreeTrimmedOfSpacesOnly) {
  struct Case {
    std::string field;
    std::wstring expected;
  } cases[] = {
      {"D:\\Dormivel\\Dati", L"D:\\Dormivel\\Dati"},
      {"   D:\\My Data\\X  ", L"D:\\My Data\\X"},                // inner spaces stay
      {"D:\\Dati\\", L"D:\\Dati\\"},                             // trailing backslash stays
      {"\tD:\\Dati\t", L"\tD:\\Dati\t"},                         // tabs stay
      {std::string("D:\\A\0", 5), std::wstring(L"D:\\A\0", 5)},  // zero bytes stay
      {"", L""},                                                 // all spaces
  };
  for (const Case& c : cases) {
    files.files[settings::kSetupFilePath] = RecordWithDirectory(c.field);
    const settings::ReadResult result = Read();
    ASSERT_TRUE(result.directory) << c.field;
    EXPECT_EQ(result.directory->text, c.expected) << c.field;
    EXPECT_TRUE(result.directory->usable);
  }
}

TEST_F(SetupRecordTest, ReadsTheFixedPathAndOnlyTheFirstRecord) {
  files.files[settings::kSetupFilePath] = RecordWithDirectory("C:\\Dati", 423 * 3);
  const settings::ReadResult result = Read();
  EXPECT_EQ(journal, (fakes::Journal{"read: C:\\SetUpDV.dat"}));
  EXPECT_EQ(result.directory->text, L"C:\\Dati");
  EXPECT_EQ(record.field10, std::wstring(180, L'x'));
}

TEST_F(SetupRecordTest, DecodesEveryFieldAtItsOffset) {
  std::string bytes(423, '\0');
  bytes[0] = 'A';
  bytes.replace(1, 2, "BC");
  bytes.replace(183, 10, "0123456789");
  bytes.replace(193, 4, std::string("\x01\x02\x03\x84", 4));
  bytes.replace(229, 4, std::string("\xff\xff\xff\xff", 4));
  bytes.replace(415, 2, std::string("\x34\x12", 2));
  bytes.replace(421, 2, std::string("\xfe\xff", 2));
  bytes[235] = '\x80';  // euro sign in Windows-1252
  files.files[settings::kSetupFilePath] = bytes;
  Read();
  EXPECT_EQ(record.field1, L"A");
  EXPECT_EQ(record.field2, L"BC");
  EXPECT_EQ(record.field4, L"0123456789");
  EXPECT_EQ(record.field5, static_cast<int32_t>(0x84030201u));
  EXPECT_EQ(record.field8, -1);
  EXPECT_EQ(record.field10.size(), 180u);
  EXPECT_EQ(record.field10[0], L'\u20AC');
  EXPECT_EQ(record.field11, 0x1234);
  EXPECT_EQ(record.field14, -2);
}

TEST_F(SetupRecordTest, AbsentEmptyOrShortFileGivesAnUnusableDirectory) {
  for (const char* content : {"<absent>", "", "abc   C:\\Dati"}) {
    files.files.clear();
    if (std::string(content) != "<absent>") files.files[settings::kSetupFilePath] = content;
    record = settings::SetupRecord{};
    const settings::ReadResult result = Read();
    ASSERT_TRUE(result.directory);
    EXPECT_FALSE(result.directory->usable) << content;
    // The field keeps what it held before the read: zero characters.
    EXPECT_EQ(result.directory->text, std::wstring(180, L'\0')) << content;
    EXPECT_TRUE(files.files.count(settings::kSetupFilePath)) << "the file is created";
  }
}

TEST_F(SetupRecordTest, OpenFailureCarriesTheSystemDescription) {
  files.fail_open = true;
  const settings::ReadResult result = Read();
  EXPECT_FALSE(result.directory);
  EXPECT_EQ(result.error.description, L"Access is denied.");
}

}  // namespace
