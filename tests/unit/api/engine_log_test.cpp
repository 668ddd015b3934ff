// The engine's log lines reach the library's log through the application object: each at the
// level the engine gave it, with its text unchanged.
#include <gtest/gtest.h>

#include <string>

#include "api/browser_app.h"
#include "log/logger.h"
#include "support/log_capture.h"

using namespace dz;

namespace {

TEST(EngineLogTest, LinesKeepTheirLevelAndText) {
  CefRefPtr<BrowserApp> app(new BrowserApp());
  CefRefPtr<CefLogHandler> handler = app->GetLogHandler();
  ASSERT_TRUE(handler);
  const struct {
    cef_log_severity_t severity;
    const char* level;
    std::string text;
  } kCases[] = {
      {LOGSEVERITY_DEBUG, "DEBUG", "engine: a debug line"},
      {LOGSEVERITY_INFO, "INFO", "using Chromium /usr/bin/chromium"},
      {LOGSEVERITY_ERROR, "ERROR", "Chromium not found at C:\\no\\chrome.exe"},
      {LOGSEVERITY_WARNING, "INFO", "a warning is kept at information level"},
      {LOGSEVERITY_FATAL, "ERROR", "a fatal line is kept at error level"},
      // Bytes are passed on as they are, UTF-8 or not.
      {LOGSEVERITY_DEBUG, "DEBUG", "title \xe4\xbd\xa0\xe5\xa5\xbd and \xc4\xe3\xba\xc3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    testlog::LogCapture log;
    handler->OnLogMessage(c.severity, c.text);
    EXPECT_TRUE(log.Contains(std::string(" ") + c.level + " - " + c.text)) << log.All();
  }
}

}  // namespace
