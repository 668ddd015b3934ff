// Logger benchmark (not a test): lines written through riveve::log to its rolling file, against
// the same finished lines written by fopen/fwrite/fflush (one flush per line, as the logger's
// every line is with the system when it returns). The rounds alternate; medians are printed.
// Run: wine bench_log.exe [lines] [rounds]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "log/appenders.h"
#include "log/logger.h"
#include "support/bench_clock.h"

using riveve::log::Logger;
using riveve::log::RollingFileAppender;

namespace {

// A directory of its own under the temporary directory, removed with everything in it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    path_ = std::string(base) + "dz-bench-log-" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~ScratchDirectory() {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((path_ + "*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
          DeleteFileA((path_ + found.cFileName).c_str());
      } while (FindNextFileA(search, &found));
      FindClose(search);
    }
    RemoveDirectoryA(path_.c_str());
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Milliseconds for |messages| through a logger with the library's rolling file appender.
// Leaves the finished lines in |file|.
double LogLines(const std::vector<std::string>& messages, const std::string& file) {
  DeleteFileA(file.c_str());
  auto appender = RollingFileAppender::create(file);
  auto logger = Logger::get("bench");
  logger->setLevel(riveve::log::INFO)->addAppender(appender);
  const double start = benchclock::NowMs();
  for (const std::string& message : messages)
    logger->info(message);
  const double elapsed = benchclock::NowMs() - start;
  logger->removeAppender(appender);
  return elapsed;
}

// Milliseconds for |lines|, each with its line end, by fwrite and fflush to a new |file|.
double WriteLines(const std::vector<std::string>& lines, const std::string& file) {
  DeleteFileA(file.c_str());
  const double start = benchclock::NowMs();
  FILE* out = fopen(file.c_str(), "ab");
  if (!out)
    return -1;
  for (const std::string& line : lines) {
    fwrite(line.data(), 1, line.size(), out);
    fflush(out);
  }
  fclose(out);
  return benchclock::NowMs() - start;
}

std::vector<std::string> ReadLines(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line + "\n");
  return lines;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int count = std::max(1, argc > 1 ? atoi(argv[1]) : 20000);
  const int rounds = std::max(1, argc > 2 ? atoi(argv[2]) : 5);
  std::vector<std::string> messages;
  for (int i = 0; i < count; ++i) {
    std::ostringstream message;
    message << "browser " << (i % 7) << ": request " << i
            << " answered, 42 bytes, url http://127.0.0.1:8080/page.html";
    messages.push_back(message.str());
  }
  ScratchDirectory scratch;
  const std::string logged = scratch.path() + "logger.log";
  const std::string written = scratch.path() + "bare.log";
  std::vector<double> logger_ms, bare_ms;
  for (int round = 0; round < rounds; ++round) {
    logger_ms.push_back(LogLines(messages, logged));
    const std::vector<std::string> lines = ReadLines(logged);
    if (lines.size() != messages.size()) {
      fprintf(stderr, "the logger's file has %u lines of %u\n", unsigned(lines.size()),
              unsigned(messages.size()));
      return 1;
    }
    const double ms = WriteLines(lines, written);
    if (ms < 0) {
      fprintf(stderr, "%s could not be opened\n", written.c_str());
      return 1;
    }
    bare_ms.push_back(ms);
  }
  const double logger = Median(logger_ms), bare = Median(bare_ms);
  printf("logger: %.3f us per line (%d lines, median of %d rounds)\n", logger * 1000 / count, count,
         rounds);
  printf("bare write and flush: %.3f us per line (%d lines, median of %d rounds)\n",
         bare * 1000 / count, count, rounds);
  return 0;
}
