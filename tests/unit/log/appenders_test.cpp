#include "log/appenders.h"

#include <gtest/gtest.h>

#include <string>

#include "common/string_convert.h"
#include "log_test_support.h"

namespace {

using logtest::FileExists;
using logtest::ReadFile;
using logtest::WriteFile;
using riveve::log::FileAppender;
using riveve::log::RollingFileAppender;

// Small enough to fill by hand. A file rolls only when it is larger than this, not when it is
// equal.
constexpr int kLimit = 100;

class RollingFileAppenderTest : public ::testing::Test {
 protected:
  std::string backup(int k) const { return base_ + "." + std::to_string(k); }
  // The text carries the number the backup had at the start, so after a roll it shows where each
  // file came from.
  std::string oldText(int k) const { return "old " + std::to_string(k) + "\n"; }

  // Backups 1..10 with recognisable content and a base file one byte over the limit.
  void writeFullSet() {
    WriteFile(base_, std::string(kLimit + 1, 'b'));
    for (int k = 1; k <= 10; ++k)
      WriteFile(backup(k), oldText(k));
  }

  std::shared_ptr<RollingFileAppender> makeAppender() {
    // create already opens the file, with the default limit; the smaller limit is set afterwards
    // and counts from the next append.
    auto appender = RollingFileAppender::create(base_);
    appender->setMaxFileSize(kLimit);
    return appender;
  }

  // Must be declared before base_, which is built from its path; members are initialised in the
  // order of declaration.
  logtest::ScratchDir dir_;
  const std::string base_ = dir_.ansiPath() + "roll.log";
};

// The file exists, empty, before anything is appended.
TEST_F(RollingFileAppenderTest, CreateOpensTheFileAtOnce) {
  auto appender = RollingFileAppender::create(base_);
  EXPECT_TRUE(appender->isOpen());
  EXPECT_TRUE(FileExists(base_));
  EXPECT_EQ(ReadFile(base_), "");
}

TEST_F(RollingFileAppenderTest, AppendsToAnExistingFile) {
  WriteFile(base_, "before\n");
  auto appender = makeAppender();
  // The appender adds the line end itself.
  appender->append("after");
  EXPECT_EQ(ReadFile(base_), "before\nafter\n");
}

// Exactly 100 bytes is still allowed. The check looks at the size before the write, so the file
// may end up above the limit, here at 105 bytes.
TEST_F(RollingFileAppenderTest, FileAtTheLimitDoesNotRoll) {
  WriteFile(base_, std::string(kLimit, 'b'));
  auto appender = makeAppender();
  appender->append("line");
  EXPECT_EQ(ReadFile(base_), std::string(kLimit, 'b') + "line\n");
  EXPECT_FALSE(FileExists(backup(1)));
}

// At 101 bytes backup 1 moves to 2, the base file becomes backup 1, and only then is the line
// written. The bytes were there before the appender opened the file, so existing content counts
// towards the limit.
TEST_F(RollingFileAppenderTest, OneByteOverTheLimitRollsBeforeTheWrite) {
  WriteFile(base_, std::string(kLimit + 1, 'b'));
  WriteFile(backup(1), oldText(1));
  auto appender = makeAppender();
  appender->append("first of new");
  EXPECT_EQ(ReadFile(base_), "first of new\n");
  EXPECT_EQ(ReadFile(backup(1)), std::string(kLimit + 1, 'b'));
  EXPECT_EQ(ReadFile(backup(2)), oldText(1));
  EXPECT_FALSE(FileExists(backup(3)));

  appender->append("second");  // far below the limit again
  EXPECT_EQ(ReadFile(base_), "first of new\nsecond\n");
}

TEST_F(RollingFileAppenderTest, GrowingFileRollsRepeatedly) {
  auto appender = makeAppender();
  const std::string line(39, 'l');  // 40 bytes with the line end
  for (int i = 0; i < 9; ++i)
    appender->append(line);
  // Rolls happen when the file holds 120 bytes: after lines 3 and 6, before lines 4 and 7.
  EXPECT_EQ(ReadFile(base_).size(), 120u);
  // Nine lines of 40 bytes are 360 bytes, split evenly over three files, so no line was lost or
  // cut at a roll.
  EXPECT_EQ(ReadFile(backup(1)).size(), 120u);
  EXPECT_EQ(ReadFile(backup(2)).size(), 120u);
  EXPECT_FALSE(FileExists(backup(3)));
}

// The highest backup number is left at its default here, which the checks show to be 10: old 9
// takes the place of old 10, whose text is gone.
TEST_F(RollingFileAppenderTest, FullSetShiftsAndTheOldestIsDropped) {
  writeFullSet();
  auto appender = makeAppender();
  appender->append("new");
  EXPECT_EQ(ReadFile(base_), "new\n");
  EXPECT_EQ(ReadFile(backup(1)), std::string(kLimit + 1, 'b'));
  for (int k = 2; k <= 10; ++k)
    EXPECT_EQ(ReadFile(backup(k)), oldText(k - 1)) << "backup " << k;
  EXPECT_FALSE(FileExists(backup(11)));
}

TEST_F(RollingFileAppenderTest, SmallerBackupCountKeepsFewerFiles) {
  WriteFile(base_, std::string(kLimit + 1, 'b'));
  for (int k = 1; k <= 3; ++k)
    WriteFile(backup(k), oldText(k));
  auto appender = makeAppender();
  // With 3 as the highest number, old 3 is dropped and old 2 takes its place; no backup 4 appears.
  appender->setMaxBackupIndex(3);
  appender->append("new");
  EXPECT_EQ(ReadFile(backup(1)), std::string(kLimit + 1, 'b'));
  EXPECT_EQ(ReadFile(backup(2)), oldText(1));
  EXPECT_EQ(ReadFile(backup(3)), oldText(2));
  EXPECT_FALSE(FileExists(backup(4)));
}

TEST_F(RollingFileAppenderTest, BackupThatCannotBeMovedIsSkipped) {
  writeFullSet();
  // Held open without delete sharing: backup 3 can be neither renamed nor deleted.
  HANDLE held = CreateFileA(backup(3).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto appender = makeAppender();
  // The roll happens inside this call. Backups 9 down to 4 each move up by one, which leaves
  // number 4 empty. Backup 3 cannot move, so 2 cannot take its place and is overwritten by 1. The
  // text of old 2 is lost, but the roll still finishes and the line is written.
  appender->append("new");
  CloseHandle(held);

  EXPECT_EQ(ReadFile(base_), "new\n");
  EXPECT_EQ(ReadFile(backup(1)), std::string(kLimit + 1, 'b'));
  EXPECT_EQ(ReadFile(backup(2)), oldText(1));  // replaced the old backup 2
  EXPECT_EQ(ReadFile(backup(3)), oldText(3));  // stayed where it was
  EXPECT_FALSE(FileExists(backup(4)));
  for (int k = 5; k <= 10; ++k)
    EXPECT_EQ(ReadFile(backup(k)), oldText(k - 1)) << "backup " << k;
}

TEST_F(RollingFileAppenderTest, BackupThatCannotBeDeletedIsSkipped) {
  writeFullSet();
  DeleteFileA(backup(10).c_str());
  // A directory in the place of backup 10 cannot be deleted as a file, and backup 9 cannot be
  // renamed over it.
  ASSERT_TRUE(CreateDirectoryA(backup(10).c_str(), nullptr));
  WriteFile(backup(10) + "\\inside", "x");
  auto appender = makeAppender();
  appender->append("new");

  EXPECT_EQ(ReadFile(base_), "new\n");
  EXPECT_EQ(ReadFile(backup(1)), std::string(kLimit + 1, 'b'));
  // Stops at 9: old 9 could not move on and was replaced by old 8, so its text is lost while the
  // rest shifted as usual.
  for (int k = 2; k <= 9; ++k)
    EXPECT_EQ(ReadFile(backup(k)), oldText(k - 1)) << "backup " << k;
  EXPECT_TRUE(logtest::DirectoryExists(AnsiToWide(backup(10))));
}

TEST_F(RollingFileAppenderTest, FileStaysReadableAndWritableByOthersWhileOpen) {
  auto appender = makeAppender();
  appender->append("one");
  // This open works only if both sides share: the appender's handle has to allow reading and
  // writing by others, and this one has to allow the appender's writing.
  HANDLE other =
      CreateFileA(base_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  char buffer[64] = {};
  DWORD read = 0;
  // The leading :: selects the Windows function; the plain name is the test helper brought in
  // above.
  ASSERT_TRUE(::ReadFile(other, buffer, sizeof(buffer), &read, nullptr));
  EXPECT_EQ(std::string(buffer, read), "one\n");  // on disk as soon as append returned
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(other, "xx\n", 3, &written, nullptr));
  CloseHandle(other);
  // The other handle added three bytes in the meantime. The line must go behind them and not to
  // the position where the appender last stopped.
  appender->append("two");  // still appends at the end
  EXPECT_EQ(ReadFile(base_), "one\nxx\ntwo\n");
}

// The owner may read and write the file; other users may do nothing with it. (Wine gives the
// file's group the owner's bits, less what the umask takes.)
::testing::AssertionResult OthersMayNotRead(const std::string& name) {
  const std::string mode = logtest::UnixMode(name);
  const int bits = mode.empty() ? -1 : std::stoi(mode, nullptr, 8);
  if (bits >= 0 && (bits & 0600) == 0600 && (bits & 0007) == 0)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << name << " has mode " << mode;
}

// The log holds whole requests and answers: only its owner may read it, also its backups, and
// also a file an older version left readable by everyone.
TEST_F(RollingFileAppenderTest, OnlyTheOwnerMayReadTheFileAndItsBackups) {
  WriteFile(backup(1), oldText(1));  // made as files are made by default
  ASSERT_FALSE(logtest::UnixMode(backup(1)).empty()) << "no stat from Linux";
  ASSERT_FALSE(OthersMayNotRead(backup(1))) << "the default would prove nothing";

  auto appender = makeAppender();
  EXPECT_TRUE(OthersMayNotRead(base_)) << "a new file";
  appender->append(std::string(kLimit + 1, 'x'));
  appender->append("rolled");
  EXPECT_EQ(ReadFile(base_), "rolled\n");
  EXPECT_TRUE(OthersMayNotRead(base_)) << "the file made by the roll";
  EXPECT_TRUE(OthersMayNotRead(backup(1))) << "the rolled file";
  EXPECT_EQ(ReadFile(backup(2)), oldText(1));
  EXPECT_TRUE(OthersMayNotRead(backup(2))) << "an older backup moved along";
}

TEST_F(RollingFileAppenderTest, AnExistingFileReadableByEveryoneIsMadePrivate) {
  WriteFile(base_, "before\n");
  ASSERT_FALSE(OthersMayNotRead(base_));
  auto appender = makeAppender();
  appender->append("after");
  EXPECT_TRUE(OthersMayNotRead(base_));
  EXPECT_EQ(ReadFile(base_), "before\nafter\n");
}

// The rolling appender's file cannot be opened; a second appender of the same logger goes on.
struct UnopenableCase {
  const char* name;
  bool directory_in_place;  // else: the file is held open without any sharing
};

class UnopenableFileTest : public ::testing::TestWithParam<UnopenableCase> {};

TEST_P(UnopenableFileTest, RollingAppenderStaysSilentOthersGoOn) {
  logtest::ScratchDir dir;
  const std::string file = dir.ansiPath() + "blocked.log";
  HANDLE held = INVALID_HANDLE_VALUE;
  if (GetParam().directory_in_place) {
    ASSERT_TRUE(CreateDirectoryA(file.c_str(), nullptr));
  } else {
    // A share mode of 0 makes every other open fail while the handle is held. CREATE_ALWAYS leaves
    // the file empty, which the last check relies on.
    held = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
  }
  auto rolling = RollingFileAppender::create(file);
  EXPECT_FALSE(rolling->isOpen());
  auto capture = std::make_shared<logtest::CaptureAppender>();
  // Each case takes its own logger name, so the appenders added in one do not receive lines from
  // the other.
  auto logger = riveve::log::Logger::get(std::string("unopenable-") + GetParam().name);
  // The failing appender is added first, so the second one gets its lines only if the first does
  // not break the logger's loop.
  logger->addAppender(rolling)->addAppender(capture);
  logger->info("one");
  if (held != INVALID_HANDLE_VALUE)
    CloseHandle(held);  // free again, but the appender does not retry
  logger->info("two");
  logger->removeAppender(rolling);

  // Both lines arrived: the one logged while the file was blocked and the one after it was
  // released.
  EXPECT_EQ(capture->lines().size(), 2u);
  EXPECT_FALSE(rolling->isOpen());
  // Neither line reached the file, even though it could have been opened for the second. With a
  // directory in place there is no file to read.
  if (!GetParam().directory_in_place) {
    EXPECT_EQ(ReadFile(file), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         UnopenableFileTest,
                         ::testing::Values(UnopenableCase{"directory", true},
                                           UnopenableCase{"locked", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileAppenderTest, MissingDirectoriesAreCreated) {
  logtest::ScratchDir dir;
  // Mixes both kinds of slash and needs three new directory levels. Nothing calls open() here;
  // append alone has to be enough.
  const std::string file = dir.ansiPath() + "a\\b/c\\plain.log";
  FileAppender appender(file);
  appender.append("line");
  EXPECT_EQ(ReadFile(file), "line\n");
}

TEST(FileAppenderTest, DirectoryThatCannotBeCreatedRaisesOnOpenAndSilencesAppend) {
  logtest::ScratchDir dir;
  // A plain file occupies the name, so no directory can be created below it.
  WriteFile(dir.ansiPath() + "taken", "a file, not a directory");
  FileAppender appender(dir.ansiPath() + "taken\\sub\\plain.log");
  try {
    appender.open();
    ADD_FAILURE() << "open() should raise";
  } catch (const riveve::log::FileSystemError& e) {
    // Compares the whole text, so changing the wording of the error breaks this test.
    EXPECT_STREQ(e.what(), "create_directories(p): invalid argument");
  }
  // The same failure that open() raises must not leave append, so a bad path cannot disturb the
  // code that logs.
  EXPECT_NO_THROW(appender.append("line"));
  EXPECT_FALSE(appender.isOpen());
}

TEST(FileAppenderTest, EmptyNameNeverOpens) {
  FileAppender appender("");
  // An empty name is answered with false and not with an exception, unlike the directory failure
  // above.
  EXPECT_FALSE(appender.open());
  EXPECT_NO_THROW(appender.append("line"));
}

}  // namespace
