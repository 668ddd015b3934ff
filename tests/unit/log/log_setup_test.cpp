/*
 * Drives the logging setup with config.ini files written into scratch directories and checks what
 * reaches the log file and the debugger output. A test writes a configuration, calls
 * InitLoggingIn, logs through the logger with the empty name and compares both outputs. That
 * logger outlives a test, so TearDown sets logging up once more from an empty directory before the
 * fixture's own directory is removed.
 */
#include "log/log_setup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/paths.h"
#include "common/string_convert.h"
#include "log/logger.h"
#include "log_test_support.h"

namespace {

using logtest::DirectoryExists;
using logtest::FileExists;
using logtest::ReadFile;
using logtest::ScratchDir;
using logtest::SplitLines;
using logtest::WriteFile;
using riveve::log::Logger;

// "2024-01-02 10:00:00:123 INFO - i" gives "INFO - i". Without any space the inner find returns
// npos, npos + 1 wraps to 0, the outer search fails as well and the line comes back whole.
std::string MessagePart(const std::string& line) {
  const size_t space = line.find(' ', line.find(' ') + 1);  // after date and time
  return space == std::string::npos ? line : line.substr(space + 1);
}

class LogSetupTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Take the appenders back (a directory without config.ini turns logging off) so the log
    // file is closed and the next test starts clean.
    ScratchDir elsewhere;
    InitLoggingIn(elsewhere.path());
  }

  void writeConfig(const std::string& body) { WriteFile(dir_.ansiPath() + "config.ini", body); }
  std::string logFile() const { return dir_.ansiPath() + "log\\dozurezu\\DoZurEzu.log"; }

  void logOneOfEach() { Logger::get("")->debug("d")->info("i")->error("e")->fatal("f"); }

  // Destroyed after TearDown has run, so logging has already moved elsewhere when the tree is
  // deleted.
  ScratchDir dir_;
  logtest::DebugOutputCapture debug_output_;
};

struct ConfigLevelCase {
  int level;
  std::vector<std::string> lines;  // message parts written, in order
};

class LogSetupLevelTest : public LogSetupTest,
                          public ::testing::WithParamInterface<ConfigLevelCase> {};

TEST_P(LogSetupLevelTest, ConfiguredLevelReachesFileAndDebuggerOutput) {
  ASSERT_TRUE(debug_output_.ok());
  const ConfigLevelCase& c = GetParam();
  writeConfig("[Log]\r\nLevel=" + std::to_string(c.level) + "\r\n");
  InitLoggingIn(dir_.path());
  logOneOfEach();
  const std::vector<std::string> traced = debug_output_.drain();
  const std::string content = ReadFile(logFile());
  // Called by hand to turn logging off before the checks; the framework calls it again afterwards,
  // which just repeats the setup from another empty directory.
  TearDown();

  std::vector<std::string> in_file;
  for (const std::string& line : SplitLines(content))
    in_file.push_back(MessagePart(line));
  EXPECT_EQ(in_file, c.lines);
  EXPECT_EQ(SplitLines(content), traced);  // the same lines, without line ends
  // Level 4 must not even create the file, while level 5 must leave one without lines.
  if (c.level == 4)
    EXPECT_FALSE(FileExists(logFile()));
  else
    EXPECT_TRUE(FileExists(logFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Levels,
    LogSetupLevelTest,
    ::testing::Values(ConfigLevelCase{0, {"DEBUG - d", "INFO - i", "ERROR - e", "FATAL - f"}},
                      ConfigLevelCase{1, {"INFO - i", "ERROR - e", "FATAL - f"}},
                      ConfigLevelCase{2, {"ERROR - e", "FATAL - f"}},
                      ConfigLevelCase{3, {"FATAL - f"}},
                      ConfigLevelCase{4, {}},
                      ConfigLevelCase{5, {}}));

TEST_F(LogSetupTest, NoConfigCreatesTheDirectoryButNoFile) {
  InitLoggingIn(dir_.path());
  logOneOfEach();
  EXPECT_TRUE(DirectoryExists(dir_.path() + L"log\\dozurezu"));
  EXPECT_FALSE(FileExists(logFile()));
  // Setup may print texts of its own, so a text counts as a log line here if it has the " - "
  // between level and message.
  for (const std::string& text : debug_output_.drain())
    EXPECT_EQ(text.find(" - "), std::string::npos) << text;
}

TEST_F(LogSetupTest, UncreatableDirectoryLeavesLoggingOff) {
  writeConfig("[Log]\r\nLevel=0\r\n");
  // The plain file takes the name "log", so the directory cannot be created.
  WriteFile(dir_.ansiPath() + "log", "a file where the directory should be");
  EXPECT_NO_FATAL_FAILURE(InitLoggingIn(dir_.path()));
  logOneOfEach();
  for (const std::string& text : debug_output_.drain())
    EXPECT_EQ(text.find(" - "), std::string::npos) << text;
  EXPECT_FALSE(DirectoryExists(dir_.path() + L"log"));
}

TEST_F(LogSetupTest, RepeatedInitialisationWritesEachLineOnce) {
  writeConfig("[Log]\r\nLevel=1\r\n");
  InitLoggingIn(dir_.path());
  // An appender left over from the first call would double the line in the file or in the debugger
  // output.
  InitLoggingIn(dir_.path());
  Logger::get("")->info("once");
  const std::vector<std::string> traced = debug_output_.drain();
  const std::vector<std::string> lines = SplitLines(ReadFile(logFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessagePart(lines[0]), "INFO - once");
  EXPECT_EQ(traced, lines);
}

TEST_F(LogSetupTest, ReinitialisationFollowsTheNewConfiguration) {
  writeConfig("[Log]\r\nLevel=0\r\n");
  InitLoggingIn(dir_.path());
  Logger::get("")->debug("first");
  // Level 4 writes nothing, so "second" must be missing while the file from the first setup keeps
  // its line.
  writeConfig("[Log]\r\nLevel=4\r\n");
  InitLoggingIn(dir_.path());
  Logger::get("")->fatal("second");
  const std::vector<std::string> lines = SplitLines(ReadFile(logFile()));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(MessagePart(lines[0]), "DEBUG - first");
}

TEST_F(LogSetupTest, DirectoryWithCodePageCharacters) {
  const UINT acp = GetACP();
  // The name must survive the conversion to the ANSI code page, because the file helpers open
  // files by their narrow names.
  std::wstring name;
  if (acp == 1252)
    name = L"caf\u00E9";
  else if (acp == 936)
    name = L"\u4E2D\u6587";
  else
    GTEST_SKIP() << "code page " << acp;
  const std::wstring exe_dir = dir_.path() + name + L"\\";
  ASSERT_TRUE(CreateDirectoryW(exe_dir.c_str(), nullptr));
  WriteFile(WideToAnsi(exe_dir) + "config.ini", "[Log]\r\nLevel=1\r\n");
  InitLoggingIn(exe_dir);
  Logger::get("")->info("here");
  const std::string content = ReadFile(WideToAnsi(exe_dir) + "log\\dozurezu\\DoZurEzu.log");
  EXPECT_NE(content.find("INFO - here\n"), std::string::npos) << content;
}

TEST_F(LogSetupTest, InitLoggingUsesTheExecutableDirectory) {
  const std::wstring log_dir = ExeDirectory() + L"log\\dozurezu";
  const bool existed = DirectoryExists(log_dir);
  InitLogging();
  EXPECT_TRUE(DirectoryExists(log_dir));
  // Directories that were there before are kept. The inner one goes first, as RemoveDirectoryW
  // takes empty directories only.
  if (!existed) {
    RemoveDirectoryW(log_dir.c_str());
    RemoveDirectoryW((ExeDirectory() + L"log").c_str());
  }
}

}  // namespace
