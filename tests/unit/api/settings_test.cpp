// Engine settings from the initialisation record and config.ini, and Chromium's switches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/browser_app.h"
#include "api/cef_settings_builder.h"
#include "api/process_state.h"
#include "common/paths.h"
#include "support/log_capture.h"
#include "unit/fakes/fake_render_process.h"
#include "include/cef_command_line.h"
#include "test_config_file.h"

using namespace dz;

namespace {

// A record as a host would hand it over with no field filled in. Zeroed fields count as not set
// and take the defaults, while `size` tells CopyInitRecord how many bytes the host filled, so it
// has to be set even here: with size 0 that function copies nothing.
BrowserInitInfo EmptyRecord() {
  BrowserInitInfo record;
  std::memset(&record, 0, sizeof(record));
  record.size = sizeof(record);
  return record;
}

// CEF returns an empty string both for a switch that is absent and for one without a value, so
// tests that need a switch to be missing ask HasSwitch instead.
std::wstring Switch(CefRefPtr<CefCommandLine> line, const char* name) {
  return line->GetSwitchValue(name).ToWString();
}

// The empty process type is how CEF names the browser process. Each call starts from a new command
// line and a new BrowserApp, so a test sets config_ and process_state first and calls again after
// changing them.
CefRefPtr<CefCommandLine> BrowserSwitches() {
  CefRefPtr<CefCommandLine> line = CefCommandLine::CreateCommandLine();
  CefRefPtr<BrowserApp> app(new BrowserApp());
  app->OnBeforeCommandLineProcessing(CefString(), line);
  return line;
}

// gtest builds a new fixture for each test, so config_ entries are set per test. The DPI state
// lives in process_state, outside the fixture, and has to be put back by hand.
class SettingsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Without this reset a later test would inherit the scale: DefaultSwitchesInOrder expects a
    // factor of 1, which needs high DPI off and 96 dpi, and sets neither itself.
    process_state::SetHighDpiEnabled(false);
    process_state::SetMainDpi(96);
  }
  TestConfigFile config_;
};

TEST_F(SettingsTest, EmptyRecordTakesTheDefaults) {
  // A named variable, because BuildCefSettings writes the defaults back into the record and the
  // port check below reads them there.
  BrowserInitInfo record = EmptyRecord();
  CefSettings settings = BuildCefSettings(record);
  EXPECT_EQ(settings.locale.ToWString(), L"zh-CN");
  EXPECT_EQ(settings.accept_language_list.ToWString(), L"zh-CN,zh,zh-TW,en");
  EXPECT_EQ(settings.cache_path.ToWString(), ModuleDirectory() + L"\\Cache");
  EXPECT_EQ(settings.browser_subprocess_path.ToWString(), ModuleDirectory() + L"\\ZuZededava.exe");
  EXPECT_TRUE(settings.user_agent.empty());
  // The record's port 0 becomes 8731, yet the settings keep 0: the default is only a request,
  // which DevMode and the confirming key must let through.
  EXPECT_EQ(settings.remote_debugging_port, 0) << "no port without developer mode";
  EXPECT_EQ(record.remote_debugging_port, 8731) << "the record itself is defaulted";
  EXPECT_EQ(settings.log_file.ToWString(), ExeDirectory() + L"log\\debug.log");
  EXPECT_EQ(settings.log_severity, 0);
}

// A remote debugging port gives every local user the whole browser: developer mode alone opens
// none, only [Cef] AllowRemoteDebugging=1 lets its request through.
struct RecordPortCase {
  // Becomes the last part of the gtest name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  const char* name;
  const wchar_t* dev_mode;  // [Cef] DevMode; null: not set
  const wchar_t* allow;     // [Cef] AllowRemoteDebugging; null: not set
  // 0 stands for a port the host did not give and turns into 8731 before the decision is made.
  int record_port;
  int want_port;
  const char* want_line;  // an error line that must be logged; null: none about the port
};

class RecordPortTest : public SettingsTest, public ::testing::WithParamInterface<RecordPortCase> {};

TEST_P(RecordPortTest, OpensOnlyWhenConfirmed) {
  const RecordPortCase& c = GetParam();
  // A null leaves the key out of the configuration altogether, which is a different case from
  // setting it to "0".
  if (c.dev_mode)
    config_.Set(L"Cef", L"DevMode", c.dev_mode);
  if (c.allow)
    config_.Set(L"Cef", L"AllowRemoteDebugging", c.allow);
  // The capture has to exist before BuildCefSettings runs, as the line about the port is logged
  // during that call.
  testlog::LogCapture log;
  BrowserInitInfo record = EmptyRecord();
  record.remote_debugging_port = c.record_port;
  EXPECT_EQ(BuildCefSettings(record).remote_debugging_port, c.want_port);
  if (c.want_line)
    EXPECT_TRUE(log.Contains("ERROR", c.want_line)) << log.All();
  else
    EXPECT_FALSE(log.Contains("remote debugging")) << log.All();
}

// The port opens only when both keys are "1": a confirmation of "2" refuses 9444, and DevMode "0"
// or unset makes no request, so nothing is logged. Being confirmed does not lift the range check:
// 70000 is above 65535 and ends as 0 with an error line.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    RecordPortTest,
    ::testing::Values(
        RecordPortCase{"DevModeAloneOpensNothing", L"1", nullptr, 0, 0,
                       "remote debugging port 8731 asked for by [Cef] DevMode at start-up (the "
                       "initialisation record's port) ignored: it would give every local user "
                       "the whole browser; [Cef] AllowRemoteDebugging=1 in config.ini opens it"},
        RecordPortCase{"OnlyOneConfirms", L"1", L"2", 9444, 0,
                       "remote debugging port 9444 asked for by [Cef] DevMode"},
        RecordPortCase{"ConfirmedDefaultPort", L"1", L"1", 0, 8731,
                       "warning: remote debugging port 8731 is open (asked for by [Cef] DevMode "
                       "at start-up (the initialisation record's port), allowed by [Cef] "
                       "AllowRemoteDebugging=1): every local user can read every cookie and run "
                       "script in every page through it"},
        RecordPortCase{"ConfirmedRecordPort", L"1", L"1", 9444, 9444,
                       "warning: remote debugging port 9444 is open"},
        RecordPortCase{"ConfirmationAloneAsksForNothing", L"0", L"1", 9444, 0, nullptr},
        RecordPortCase{"NoDeveloperModeNoPort", nullptr, nullptr, 9444, 0, nullptr},
        RecordPortCase{"PortOutOfRange", L"1", L"1", 70000, 0,
                       "remote debugging port 70000 asked for by [Cef] DevMode at start-up (the "
                       "initialisation record's port) ignored: not 1-65535"}),
    [](const ::testing::TestParamInfo<RecordPortCase>& info) { return info.param.name; });

TEST_F(SettingsTest, RecordFieldsPassThrough) {
  BrowserInitInfo record = EmptyRecord();
  lstrcpyW(record.user_agent, L"Agent/1");
  lstrcpyW(record.locale, L"en-US");
  lstrcpyW(record.accept_language_list, L"en");
  lstrcpyW(record.cache_path, L"C:\\cache");
  // CEF colours are ARGB, so this is an opaque colour; the top byte must survive the copy too.
  record.background_color = 0xFF112233;
  CefSettings settings = BuildCefSettings(record);
  EXPECT_EQ(settings.user_agent.ToWString(), L"Agent/1");
  EXPECT_EQ(settings.locale.ToWString(), L"en-US");
  EXPECT_EQ(settings.accept_language_list.ToWString(), L"en");
  EXPECT_EQ(settings.cache_path.ToWString(), L"C:\\cache");
  EXPECT_EQ(settings.background_color, 0xFF112233u);
}

TEST_F(SettingsTest, ShortRecordSetsOnlyTheUserAgent) {
  BrowserInitInfo host = EmptyRecord();
  // Only the first 516 bytes count as filled. The user agent lies within them; the locale and port
  // 1234 lie beyond, so they are dropped and come out as the defaults zh-CN and 8731.
  host.size = 516;
  lstrcpyW(host.user_agent, L"Short/1");
  lstrcpyW(host.locale, L"de-DE");  // beyond the 516 bytes the host says it filled
  host.remote_debugging_port = 1234;
  BrowserInitInfo record;
  ASSERT_TRUE(CopyInitRecord(&host, &record));
  CefSettings settings = BuildCefSettings(record);
  EXPECT_EQ(settings.user_agent.ToWString(), L"Short/1");
  EXPECT_EQ(settings.locale.ToWString(), L"zh-CN");
  EXPECT_EQ(record.remote_debugging_port, 8731);
}

TEST_F(SettingsTest, RecordCopyRules) {
  BrowserInitInfo record;
  // A null host record is accepted and yields a record of the full size, 1620 bytes.
  ASSERT_TRUE(CopyInitRecord(nullptr, &record));
  EXPECT_EQ(record.size, 1620u);
  BrowserInitInfo host = EmptyRecord();
  host.size = 0;
  lstrcpyW(host.user_agent, L"ignored");
  ASSERT_TRUE(CopyInitRecord(&host, &record));
  EXPECT_EQ(record.user_agent[0], L'\0') << "size 0 copies nothing";
  // One byte more than the full record, the smallest size that must be refused. The 77 is a marker
  // that would be overwritten if the refusal came after a write to the output.
  host.size = 1621;
  record.size = 77;
  EXPECT_FALSE(CopyInitRecord(&host, &record));
  EXPECT_EQ(record.size, 77u) << "a refused record leaves the output alone";
}

TEST_F(SettingsTest, LongDefaultCachePathIsCutToTheField) {
  BrowserInitInfo record = EmptyRecord();
  ApplyRecordDefaults(record);
  // lstrlenW leaves out the terminator, so at most 259 characters plus the null fit the limit of
  // 260.
  EXPECT_LT(lstrlenW(record.cache_path), 260);
}

TEST_F(SettingsTest, LogFileLeftUnsetWhenItsDirectoryCannotBeMade) {
  // A file where the directory must go.
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  wchar_t name[MAX_PATH];
  ASSERT_NE(GetTempFileNameW(dir, L"dzb", 0, name), 0u);  // creates the file
  const std::wstring blocker = name;
  // A directory cannot be created below a plain file, so making `sub` fails whatever rights the
  // test runs with.
  config_.Set(L"CefSettings", L"log_file", blocker + L"\\sub\\debug.log");
  config_.Set(L"CefSettings", L"log_severity", L"3");
  BrowserInitInfo record = EmptyRecord();
  CefSettings settings = BuildCefSettings(record);
  EXPECT_TRUE(settings.log_file.empty());
  // The severity is independent of the file: it still applies when the path is given up.
  EXPECT_EQ(settings.log_severity, 3);
  // The checks above are EXPECTs, which carry on after a failure, so the temporary file is removed
  // either way.
  DeleteFileW(blocker.c_str());
}

// The scale is dpi / 96 with two decimals: 144 / 96 gives "1.50". At 96 and below it is a plain
// "1", so 72 does not shrink pages to 0.75. The text is compared exactly, so "1.5" would fail.
struct DpiCase {
  int dpi;
  const wchar_t* scale;
};

class DeviceScaleTest : public SettingsTest, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(DeviceScaleTest, ScaleFollowsTheMainDpi) {
  process_state::SetMainDpi(GetParam().dpi);
  EXPECT_EQ(Switch(BrowserSwitches(), "force-device-scale-factor"), GetParam().scale);
}

INSTANTIATE_TEST_SUITE_P(Dpi,
                         DeviceScaleTest,
                         ::testing::Values(DpiCase{144, L"1.50"},
                                           DpiCase{120, L"1.25"},
                                           DpiCase{96, L"1"},
                                           DpiCase{72, L"1"},
                                           DpiCase{192, L"2.00"}));

TEST_F(SettingsTest, HighDpiModeLeavesTheScaleToChromium) {
  process_state::SetHighDpiEnabled(true);
  // 144 dpi would give a factor of 1.50 with high DPI off, so the missing switch is due to the
  // mode and not to the DPI.
  process_state::SetMainDpi(144);
  CefRefPtr<CefCommandLine> line = BrowserSwitches();
  EXPECT_FALSE(line->HasSwitch("force-device-scale-factor"));
  CefRefPtr<CefCommandLine> child = CefCommandLine::CreateCommandLine();
  // The temporary CefRefPtr keeps the app alive until the end of the statement, long enough for
  // the call.
  CefRefPtr<BrowserApp>(new BrowserApp())->OnBeforeChildProcessLaunch(child);
  EXPECT_EQ(Switch(child, "nx-high-dpi-support"), L"1");
}

TEST_F(SettingsTest, ChildProcessesGetNothingWithoutHighDpi) {
  CefRefPtr<CefCommandLine> child = CefCommandLine::CreateCommandLine();
  CefRefPtr<BrowserApp>(new BrowserApp())->OnBeforeChildProcessLaunch(child);
  EXPECT_FALSE(child->HasSwitches());
}

TEST_F(SettingsTest, RenderProcessHandlerRegistersTheBridgeScriptOnce) {
  // The fake's list of extensions outlives a single test; it is emptied before, so that the count
  // of one is this test's own, and afterwards for the tests that follow.
  fakes::ClearRegisteredExtensions();
  CefRefPtr<CefRenderProcessHandler> handler =
      CefRefPtr<BrowserApp>(new BrowserApp())->GetRenderProcessHandler();
  ASSERT_TRUE(handler);
  handler->OnWebKitInitialized();
  const auto registered = fakes::RegisteredExtensions();
  // An ASSERT, because the lines below index the first entry.
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_NE(registered[0].code.find("defineHidden(g, 'DzBridge', bridge)"), std::string::npos);
  // Compared as a whole: the names, their spelling and their order must all match.
  EXPECT_EQ(registered[0].retained_messages,
            (std::vector<std::string>{"initalize_info", "TopParentWndShowWindowNotify"}));
  fakes::ClearRegisteredExtensions();
}

TEST_F(SettingsTest, DefaultSwitchesInOrder) {
  std::vector<CefString> switches = BrowserSwitches()->GetSwitchesInOrder();
  std::vector<std::wstring> texts;
  for (const auto& s : switches)
    texts.push_back(s.ToWString());
  // The whole list is compared, so a switch added, dropped or moved in BrowserApp fails here. The
  // last one comes from the 96 dpi that TearDown restores.
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"--process-per-tab", L"--renderer-process-limit=12",
                                              L"--enable-system-flash",
                                              L"--force-device-scale-factor=1"}));
}

TEST_F(SettingsTest, ConfigSwitches) {
  // "0" takes away a switch that is on by default, while the single key DisableGPU adds two
  // switches.
  config_.Set(L"CefCmdLine", L"enable-system-flash", L"0");
  config_.Set(L"CefCmdLine", L"DisableGPU", L"1");
  CefRefPtr<CefCommandLine> line = BrowserSwitches();
  EXPECT_FALSE(line->HasSwitch("enable-system-flash"));
  EXPECT_TRUE(line->HasSwitch("disable-gpu"));
  EXPECT_TRUE(line->HasSwitch("disable-gpu-compositing"));
}

TEST_F(SettingsTest, CommandLinePortNeedsTheConfirmingKey) {
  config_.Set(L"CefCmdLine", L"remote_debugging_port", L"9555");
  {
    // The block ends this capture before the next one starts, so the warning looked for later can
    // only come from the second run.
    testlog::LogCapture log;
    EXPECT_FALSE(BrowserSwitches()->HasSwitch("remote-debugging-port"));
    EXPECT_TRUE(log.Contains("ERROR",
                             "remote debugging port 9555 asked for by [CefCmdLine] "
                             "remote_debugging_port ignored: it would give every local user the "
                             "whole browser; [Cef] AllowRemoteDebugging=1 in config.ini opens it"))
        << log.All();
  }
  // The port entry stays as it was; the confirming key alone turns the refused 9555 into an open
  // port.
  config_.Set(L"Cef", L"AllowRemoteDebugging", L"1");
  testlog::LogCapture log;
  EXPECT_EQ(Switch(BrowserSwitches(), "remote-debugging-port"), L"9555");
  EXPECT_TRUE(log.Contains("ERROR",
                           "warning: remote debugging port 9555 is open (asked for by [CefCmdLine] "
                           "remote_debugging_port, allowed by [Cef] AllowRemoteDebugging=1)"))
      << log.All();
}

TEST_F(SettingsTest, FlashVersionNeedsAPath) {
  config_.Set(L"CefCmdLine", L"ppapi-flash-version", L"32.0");
  CefRefPtr<CefCommandLine> line = BrowserSwitches();
  EXPECT_FALSE(line->HasSwitch("ppapi-flash-version"));
  EXPECT_FALSE(line->HasSwitch("ppapi-flash-path"));
  EXPECT_FALSE(line->HasSwitch("plugin-policy"));

  // The version set above is still configured, so adding the path brings out both switches, along
  // with the plugin policy and allow-outdated-plugins.
  config_.Set(L"CefCmdLine", L"ppapi-flash-path", L"C:\\flash.dll");
  line = BrowserSwitches();
  EXPECT_EQ(Switch(line, "ppapi-flash-path"), L"C:\\flash.dll");
  EXPECT_EQ(Switch(line, "ppapi-flash-version"), L"32.0");
  EXPECT_EQ(Switch(line, "plugin-policy"), L"allow");
  EXPECT_TRUE(line->HasSwitch("allow-outdated-plugins"));
}

TEST_F(SettingsTest, FlashPathAlone) {
  config_.Set(L"CefCmdLine", L"ppapi-flash-path", L"C:\\flash.dll");
  CefRefPtr<CefCommandLine> line = BrowserSwitches();
  EXPECT_TRUE(line->HasSwitch("ppapi-flash-path"));
  EXPECT_FALSE(line->HasSwitch("ppapi-flash-version"));
  // This switch depends on the version: with path and version it is present, with the path alone
  // it is not.
  EXPECT_FALSE(line->HasSwitch("allow-outdated-plugins"));
}

}  // namespace
