/*
 * Checks how loggers are found by name, how calls chain, which levels pass the threshold, what a
 * line looks like and how lines reach several appenders. Tests log through a named logger and read
 * the result back from an appender in memory or from a rolling file in a scratch directory. Asking
 * for a name again gives the same logger, so the tests use different names. The last test sends
 * lines from several threads through both kinds of appender and compares the results.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "log/appenders.h"
#include "log_test_support.h"

namespace {

using logtest::CaptureAppender;
using riveve::log::Logger;

// A logger of its own for each test, so that tests do not see each other's lines.
std::shared_ptr<Logger> FreshLogger(const std::string& name,
                                    std::shared_ptr<CaptureAppender>* capture) {
  *capture = std::make_shared<CaptureAppender>();
  // The capture stays attached when the test ends, so a name used twice could bring back a logger
  // that still feeds an older capture.
  return Logger::get(name)->addAppender(*capture);
}

// The hyphens in the date have no spaces around them, so the first " - " is the one before the
// message. "... INFO - a - b" gives "a - b".
std::string MessageOf(const std::string& line) {
  const size_t dash = line.find(" - ");
  return dash == std::string::npos ? line : line.substr(dash + 3);
}

TEST(LoggerTest, GetReturnsTheSameLoggerForAName) {
  auto a = Logger::get("registry-a");
  EXPECT_EQ(a, Logger::get("registry-a"));
  EXPECT_NE(a, Logger::get("registry-b"));
  // 0 is the lowest threshold: a logger that was never configured lets debug lines through.
  EXPECT_EQ(a->level(), 0);
}

TEST(LoggerTest, ChainingReturnsTheLogger) {
  auto logger = Logger::get("chaining");
  // Level 5 suppresses all four messages below, which shows that a call that writes nothing still
  // returns the logger.
  EXPECT_EQ(logger->setLevel(5), logger);
  EXPECT_EQ(logger->debug("x"), logger);
  EXPECT_EQ(logger->info("x"), logger);
  EXPECT_EQ(logger->error("x"), logger);
  EXPECT_EQ(logger->fatal("x"), logger);
}

struct LevelCase {
  // debug, info, error and fatal count as 0 to 3, and a message passes when its number is at least
  // this one. At 2, error and fatal remain; from 4 on nothing does.
  int level;
  std::vector<std::string> written;  // of "debug", "info", "error", "fatal"
};

class LoggerLevelTest : public ::testing::TestWithParam<LevelCase> {};

TEST_P(LoggerLevelTest, ThresholdDecidesWhatIsWritten) {
  const LevelCase& c = GetParam();
  std::shared_ptr<CaptureAppender> capture;
  auto logger = FreshLogger("levels-" + std::to_string(c.level), &capture);
  logger->setLevel(c.level);
  logger->debug("debug")->info("info")->error("error")->fatal("fatal");

  std::vector<std::string> messages;
  for (const std::string& line : capture->lines())
    messages.push_back(MessageOf(line));
  EXPECT_EQ(messages, c.written);
}

INSTANTIATE_TEST_SUITE_P(Levels,
                         LoggerLevelTest,
                         ::testing::Values(LevelCase{0, {"debug", "info", "error", "fatal"}},
                                           LevelCase{1, {"info", "error", "fatal"}},
                                           LevelCase{2, {"error", "fatal"}},
                                           LevelCase{3, {"fatal"}},
                                           LevelCase{4, {}},
                                           LevelCase{5, {}}));

TEST(LoggerTest, LineHoldsLocalTimeLevelAndMessage) {
  std::shared_ptr<CaptureAppender> capture;
  auto logger = FreshLogger("line-shape", &capture);
  SYSTEMTIME before;
  GetLocalTime(&before);
  logger->debug("a")->info("b c")->error("")->fatal("d");

  const std::vector<std::string> lines = capture->lines();
  ASSERT_EQ(lines.size(), 4u);
  // Group 1 is the year, 4 the level and 5 the message. The empty error message must still leave
  // the " - " with its trailing space, and group 5 then matches nothing.
  const std::regex shape(
      R"(^(\d{4})-(\d{2})-(\d{2}) \d{2}:\d{2}:\d{2}:\d{3} (DEBUG|INFO|ERROR|FATAL) - (.*)$)");
  const char* levels[] = {"DEBUG", "INFO", "ERROR", "FATAL"};
  const char* messages[] = {"a", "b c", "", "d"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, shape)) << lines[i];
    EXPECT_EQ(match[4].str(), levels[i]);
    EXPECT_EQ(match[5].str(), messages[i]);
    // Finer fields may have moved on between GetLocalTime and the formatting of the line, so the
    // year alone is compared.
    EXPECT_EQ(std::stoi(match[1].str()), before.wYear) << lines[i];
  }
}

TEST(LoggerTest, AppendersGetLinesInTheOrderAdded) {
  // Both recorders write into one shared list, because the order between two appenders could not
  // be seen from separate captures.
  struct Recorder : riveve::log::Appender {
    Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void append(const std::string& line) override { log->push_back(name + ":" + MessageOf(line)); }
    std::vector<std::string>* log;
    std::string name;
  };
  std::vector<std::string> calls;
  auto first = std::make_shared<Recorder>(&calls, "first");
  auto second = std::make_shared<Recorder>(&calls, "second");
  auto logger = Logger::get("order");
  logger->addAppender(first)->addAppender(second);
  logger->info("m");
  // The recorders point to the local vector, so they must be detached before it goes out of scope.
  logger->removeAppender(first)->removeAppender(second);
  EXPECT_EQ(calls, (std::vector<std::string>{"first:m", "second:m"}));
}

TEST(LoggerTest, ThrowingAppenderDoesNotStopTheOthersOrTheCaller) {
  struct Throwing : riveve::log::Appender {
    void append(const std::string&) override { throw std::runtime_error("broken"); }
  };
  std::shared_ptr<CaptureAppender> capture = std::make_shared<CaptureAppender>();
  auto logger = Logger::get("throwing");
  // The throwing appender comes first, so the capture gets the line only if the logger carries on
  // after the exception.
  logger->addAppender(std::make_shared<Throwing>())->addAppender(capture);
  EXPECT_NO_THROW(logger->info("still here"));
  ASSERT_EQ(capture->lines().size(), 1u);
  EXPECT_EQ(MessageOf(capture->lines()[0]), "still here");
}

TEST(LoggerTest, RemovedAppenderGetsNothingMore) {
  std::shared_ptr<CaptureAppender> capture;
  auto logger = FreshLogger("remove", &capture);
  logger->info("one");
  logger->removeAppender(capture);
  logger->removeAppender(capture);  // not attached any more: no effect
  logger->info("two");
  ASSERT_EQ(capture->lines().size(), 1u);
  EXPECT_EQ(MessageOf(capture->lines()[0]), "one");
}

TEST(LoggerTest, MessageWithLineBreaksIsWrittenUnchangedWithOneLineEnd) {
  logtest::ScratchDir dir;
  const std::string file = dir.ansiPath() + "breaks.log";
  auto appender = riveve::log::RollingFileAppender::create(file);
  auto logger = Logger::get("breaks")->addAppender(appender);
  logger->info("first\nsecond\r\nthird");
  logger->removeAppender(appender);

  const std::string content = logtest::ReadFile(file);
  const std::string tail = " INFO - first\nsecond\r\nthird\n";
  ASSERT_GE(content.size(), tail.size());
  EXPECT_EQ(content.substr(content.size() - tail.size()), tail);
  // The date takes 10 characters, the space 1 and the time 12, which makes 23; the tail has 28, so
  // the file must hold 51 bytes. A "\n" turned into "\r\n" on the way would make it longer.
  EXPECT_EQ(content.size(), 23 + tail.size());  // "yyyy-mm-dd hh:mm:ss:mmm" then the rest
}

TEST(LoggerTest, ConcurrentLinesAreWholeAndInTheSameOrderEverywhere) {
  logtest::ScratchDir dir;
  const std::string file = dir.ansiPath() + "threads.log";
  auto rolling = riveve::log::RollingFileAppender::create(file);
  std::shared_ptr<CaptureAppender> capture;
  auto logger = FreshLogger("threads", &capture);
  logger->addAppender(rolling);

  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  // Long lines give a write from another thread room to break in, which would spoil the run of 200
  // that the pattern below demands.
  const std::string padding(200, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i)
        logger->info("t" + std::to_string(t) + " n" + std::to_string(i) + " " + padding);
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // The logger and this function both let go of the appender before its file is read.
  logger->removeAppender(rolling);
  rolling.reset();

  const std::vector<std::string> in_file = logtest::SplitLines(logtest::ReadFile(file));
  const std::vector<std::string> captured = capture->lines();
  ASSERT_EQ(in_file.size(), static_cast<size_t>(kThreads * kLines));
  // The lists would differ if two threads could pass the two appenders in a different order.
  EXPECT_EQ(in_file, captured);

  const std::regex shape(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3} INFO - t(\d) n(\d+) x{200}$)");
  // The number expected next from each thread. Threads may interleave freely, but the lines of one
  // must count up without gaps: t1 n0, t0 n0, t1 n1 passes, t1 n1 before t1 n0 does not.
  int next[kThreads] = {};
  for (const std::string& line : in_file) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, shape)) << line;
    const int t = std::stoi(match[1].str());
    // The pattern accepts any digit, so this keeps the index into next within its four entries.
    ASSERT_LT(t, kThreads);
    EXPECT_EQ(std::stoi(match[2].str()), next[t]++);
  }
}

}  // namespace
