// The launcher of a Windows Chromium, Edge or Chrome, tried under Wine against a fake Windows
// Chromium of ours (fake_windows_chromium.cpp), and the search for an installed browser in this
// prefix's registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "chromium_test_support.h"
#include "include/cef_app.h"
#include "include/internal/cef_string.h"
#include "src/chromium/chromium_discovery.h"
#include "src/devtools/devtools_browser.h"
#include "src/devtools/devtools_connection.h"
#include "src/chromium/engine_context.h"
#include "src/chromium/windows_chromium_launcher.h"
#include "src/platform/win32_proc.h"

namespace {

using testing_chromium::LogCapture;
using testing_chromium::ScratchDir;
using testing_chromium::WaitFor;

// Checks the steps of starting a Windows browser: packing the handles and the command line,
// running a fake browser over a pipe, and finding an installed one in the registry. The early
// tests call helpers on plain data, while those on WindowsChromiumTest mostly start processes. The
// fixture and the fake talk through environment variables and a file: FAKE_CHROMIUM_ARGS says
// where the fake leaves its command line, FAKE_CHROMIUM_PRODUCT which product it reports. The
// engine is shared by the whole process, so one run must be shut down before the next starts.
constexpr wchar_t kAppPaths[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

std::string Utf8(const std::wstring& text) {
  return cef_string_util::WideToUtf8(text);
}

// A null module asks for this process's own executable. The result has no separator at its end, so
// C:\\t\\core\\a.exe gives C:\\t\\core, and callers add their own.
std::wstring ProgramDirectory() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring text = path;
  return text.substr(0, text.find_last_of(L"\\/"));
}

// Built by the suite one directory up from this program.
std::wstring FakeChromium() {
  const std::wstring dir = ProgramDirectory();
  return dir.substr(0, dir.find_last_of(L"\\/")) + L"\\engine_core_fake_windows_chromium.exe";
}

// INVALID_FILE_ATTRIBUTES has all bits set, the directory bit included, so a missing path would
// count as a directory without the first test.
bool DirectoryExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

uint32_t ReadU32(const BYTE* at) {
  uint32_t value = 0;
  memcpy(&value, at, sizeof(value));
  return value;
}

// --- The C runtime block and the command line ------------------------------------------------

uint64_t ReadSlot(const BYTE* at, size_t bytes) {
  // Starting from zero leaves the high half clear when a slot has 4 bytes: FF FF FF FF reads as
  // 0xFFFFFFFF. memcpy also needs no alignment, which packed slots do not have. The size must not
  // exceed 8.
  uint64_t value = 0;
  memcpy(&value, at, bytes);
  return value;
}

// The block is a 4-byte count, one flag byte for each descriptor, then the handle slots, with no
// padding between them. Five descriptors take 4 + 5 + 20 = 29 bytes with 4-byte slots and 4 + 5 +
// 40 = 49 bytes with 8-byte ones.
TEST(CrtDescriptorBlockTest, CountFlagsAndHandleSlotsArePackedAtTheChildsHandleSize) {
  // These are plain numbers and not open handles. They are only packed and compared, never used.
  const HANDLE in = reinterpret_cast<HANDLE>(0x1234);
  const HANDLE out = reinterpret_cast<HANDLE>(0x5678);
  const BYTE kPipe = dzengine::kCrtDescriptorOpen | dzengine::kCrtDescriptorPipe;
  EXPECT_EQ(kPipe, 0x09);
  // Descriptors 0 to 2 are closed and the two pipe ends sit at 3 and 4.
  const BYTE kExpectedFlags[] = {0, 0, 0, kPipe, kPipe};
  // A 32-bit child reads 4-byte handles, a 64-bit one 8-byte handles (sign-extended).
  const struct {
    size_t slot_bytes;
    uint64_t closed;
  } kCases[] = {{4, 0xFFFFFFFFull}, {8, 0xFFFFFFFFFFFFFFFFull}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.slot_bytes);
    // A null handle is passed for descriptor 1 on purpose: it must come out like
    // INVALID_HANDLE_VALUE, with flag 0 and a slot of all ones.
    const std::vector<BYTE> block = dzengine::CrtDescriptorBlock(
        {INVALID_HANDLE_VALUE, nullptr, INVALID_HANDLE_VALUE, in, out}, c.slot_bytes);
    ASSERT_EQ(block.size(), 4u + 5u * (1u + c.slot_bytes));
    EXPECT_EQ(ReadU32(block.data()), 5u);
    const BYTE* flags = block.data() + 4;
    for (int fd = 0; fd < 5; ++fd)
      EXPECT_EQ(flags[fd], kExpectedFlags[fd]) << "descriptor " << fd;
    // The slots begin at offset 4 + 5 = 9, which is not aligned for a handle.
    const BYTE* slots = flags + 5;
    const uint64_t kExpectedSlots[] = {c.closed, c.closed, c.closed, 0x1234, 0x5678};
    for (int fd = 0; fd < 5; ++fd) {
      EXPECT_EQ(ReadSlot(slots + fd * c.slot_bytes, c.slot_bytes), kExpectedSlots[fd])
          << "descriptor " << fd;
    }
  }
  // This process's own handle size by default.
  EXPECT_EQ(dzengine::CrtDescriptorBlock({in}).size(), 4u + 1u + sizeof(HANDLE));
  // No descriptors still give a block: the count alone, holding 0.
  const std::vector<BYTE> empty = dzengine::CrtDescriptorBlock({});
  ASSERT_EQ(empty.size(), 4u);
  EXPECT_EQ(ReadU32(empty.data()), 0u);
}

TEST(CrtDescriptorBlockTest, SixtyFourBitProgramsAreToldFromTheirHeader) {
  ScratchDir scratch;
  // The headers of a PE image: "MZ", the offset of "PE\0\0" at 0x3C, the 20-byte file header,
  // then the optional header's magic.
  auto image = [](uint16_t magic) {
    // 0x80 bytes up to the PE signature, 24 for the signature and the file header, and 2 for the
    // magic: 154 bytes, just enough to hold what is looked at.
    std::string bytes(0x80 + 24 + 2, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Only the low byte of the 4-byte offset is set. The other three stay zero from the fill, so
    // it reads as 0x80.
    bytes[0x3C] = static_cast<char>(0x80);
    memcpy(&bytes[0x80], "PE\0\0", 4);
    memcpy(&bytes[0x80 + 24], &magic, 2);
    return bytes;
  };
  // In the PE format 0x20B marks a PE32+ image, the 64-bit kind, and 0x10B a PE32 one.
  ASSERT_TRUE(scratch.WriteFile("pe32plus.exe", image(0x20B)));
  ASSERT_TRUE(scratch.WriteFile("pe32.exe", image(0x10B)));
  // At 17 bytes this file ends before offset 0x3C, so it lacks both the "MZ" mark and the place
  // where the PE offset would be.
  ASSERT_TRUE(scratch.WriteFile("script", "#!/bin/sh\nexit 0\n"));
  const std::wstring dir = scratch.windows_path() + L"\\";
  EXPECT_TRUE(dzengine::Is64BitWindowsProgram(dir + L"pe32plus.exe"));
  EXPECT_FALSE(dzengine::Is64BitWindowsProgram(dir + L"pe32.exe"));
  EXPECT_FALSE(dzengine::Is64BitWindowsProgram(dir + L"script"));
  EXPECT_FALSE(dzengine::Is64BitWindowsProgram(dir + L"missing.exe"));
  EXPECT_FALSE(dzengine::Is64BitWindowsProgram(FakeChromium()));  // built 32-bit
}

TEST(WindowsCommandLineTest, PathsWithSpacesAndQuotesParseBackExactly) {
  const std::wstring program = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe";
  // Backslashes are literal unless a quote follows them. A quoted path that ends in one needs it
  // doubled, or the closing quote would be read as text and the next argument swallowed. The empty
  // argument has to be written as a pair of quotes, or it would vanish and shift those after it.
  const std::vector<std::wstring> arguments = {
      L"--headless=new",
      L"--user-data-dir=C:\\Users\\A User\\AppData\\Local\\Temp\\dozurezu-1-ab\\profile",
      L"--log-file=C:\\log dir\\debug.log",
      L"--user-agent=UA \"quoted\" (x)",
      L"--user-data-dir=C:\\trailing slash\\",
      L"--js-flags=a\\\\\"b",
      L"",
      L"--plain",
  };
  const std::wstring line = dzengine::WindowsCommandLine(program, arguments);
  // The 3 stands for the two quotes and the space around the program, which is quoted whatever its
  // path.
  EXPECT_EQ(line.compare(0, program.size() + 3, L"\"" + program + L"\" "), 0) << Utf8(line);
  int count = 0;
  LPWSTR* parsed = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // One more than the arguments, for the program itself. The count is asserted first so that the
  // loop stays inside the parsed array.
  ASSERT_EQ(count, static_cast<int>(arguments.size()) + 1) << Utf8(line);
  EXPECT_EQ(std::wstring(parsed[0]), program);
  for (size_t i = 0; i < arguments.size(); ++i)
    EXPECT_EQ(std::wstring(parsed[i + 1]), arguments[i]) << Utf8(line);
  // CommandLineToArgvW returns the array and its strings as one block, so one LocalFree releases
  // them all.
  LocalFree(parsed);
}

TEST(BrowserVersionTest, MajorVersionOfTheProduct) {
  // The major version is the number between the slash and the first dot. Text without such a
  // number gives 0, and so does one too large for an int, instead of a wrapped value.
  const struct {
    const char* product;
    int major;
  } kCases[] = {
      {"Chrome/120.0.6099.71", 120},
      {"HeadlessChrome/99.0.4844.51", 99},
      {"Edg/121.0.2277.83", 121},
      {"HeadlessEdg/131.0.0.0", 131},
      {"Chrome", 0},
      {"Chrome/", 0},
      {"Chrome/x.1", 0},
      {"", 0},
      {"Chrome/99999999999999.0", 0},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(dzengine::BrowserMajorVersion(c.product), c.major) << c.product;
}

// --- Against the fake ------------------------------------------------------------------------

class WindowsChromiumTest : public testing::Test {
 protected:
  void SetUp() override {
    // Stops here with the path in the message when the fake has not been built, instead of letting
    // each launch fail for that reason.
    ASSERT_NE(GetFileAttributesW(FakeChromium().c_str()), INVALID_FILE_ATTRIBUTES)
        << Utf8(FakeChromium());
    // A value set outside the tests would otherwise be one more place where a browser could be
    // found.
    SetEnvironmentVariableW(L"DOZUREZU_CHROMIUM", nullptr);
    args_file_ = scratch_.windows_path() + L"\\fake.args";
    // A child gets its environment when it is created, so this has to be set before a test
    // launches the fake.
    SetEnvironmentVariableW(L"FAKE_CHROMIUM_ARGS", args_file_.c_str());
  }
  void TearDown() override {
    // Runs first, so that the lines logged while stopping are part of the log printed below. For
    // tests that have already shut down it is a second call.
    CefShutdown();
    if (HasFailure())
      std::fprintf(stderr, "engine log:\n%s\n", log_.All().c_str());
    // The variables belong to the process and not to the fixture, so left alone they would reach
    // the fakes of later tests.
    SetEnvironmentVariableW(L"FAKE_CHROMIUM_ARGS", nullptr);
    SetEnvironmentVariableW(L"FAKE_CHROMIUM_PRODUCT", nullptr);
    // An entry left behind would be found by the next search. Tests that wrote none get an error
    // from this call, which is ignored.
    RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kAppPaths) + L"chrome.exe").c_str());
  }

  // A start that looks for an installed browser, as the library asks for one when config.ini
  // says [Engine] SearchWindowsBrowser=1 and names no ChromiumPath.
  static CefSettings SearchSettings() {
    CefSettings settings;
    settings.search_installed_browser = 1;
    // This text is repeated in the list of places searched when nothing is found, and a test below
    // looks for its start there.
    settings.browser_subprocess_path_origin = "[Engine] ChromiumPath in C:\\host\\config.ini";
    return settings;
  }

  static void WriteAppPath(const wchar_t* program, const std::wstring& path) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (std::wstring(kAppPaths) + program).c_str(), 0,
                              nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The default value of an App Paths key, the one with a null name, holds the program's path.
    // The size is in bytes and counts the terminator: 10 characters give (10 + 1) * 2 = 22.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                   static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }

  // The fake's command line, one argument per element.
  std::vector<std::wstring> FakeArguments() const {
    std::vector<std::wstring> out;
    const std::wstring line = cef_string_util::Utf8ToWide(scratch_.ReadFile("fake.args"));
    int count = 0;
    // CommandLineToArgvW answers an empty line with the path of the current executable, so without
    // this test an empty file would look like one argument. Otherwise the program is element 0 of
    // the result.
    LPWSTR* parsed = line.empty() ? nullptr : CommandLineToArgvW(line.c_str(), &count);
    for (int i = 0; parsed && i < count; ++i)
      out.push_back(parsed[i]);
    if (parsed)
      LocalFree(parsed);
    return out;
  }

  LogCapture log_;
  ScratchDir scratch_;
  std::wstring args_file_;
};

TEST_F(WindowsChromiumTest, StartsTalksAndStopsTheFake) {
  // An inheritable handle of the host's that Chromium must not get.
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  // The event is inheritable, so a child created with plain handle inheritance would receive it.
  HANDLE host_event = CreateEventW(&inheritable, TRUE, TRUE, nullptr);
  ASSERT_NE(host_event, nullptr);

  CefSettings settings;
  settings.browser_subprocess_path = FakeChromium();
  // Both this path and the log path contain spaces, which tries the quoting through a real process
  // start.
  const std::wstring cache = scratch_.windows_path() + L"\\cache with spaces";
  const std::wstring log_file = scratch_.windows_path() + L"\\log dir\\chromium.log";
  settings.cache_path = cache;
  settings.log_file = log_file;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  EXPECT_TRUE(log_.Contains("INFO", "using Windows Chromium " + Utf8(FakeChromium())));
  EXPECT_TRUE(log_.Contains("version Chrome/120.0.6099.71"));
  // The fake reports version 120, which is above the oldest supported one, 112.
  EXPECT_FALSE(log_.Contains("warning:"));

  // A command round-trips, and a browser target comes and goes.
  auto connection = dzengine::GetDevToolsConnection();
  ASSERT_TRUE(connection);
  auto created = connection->SendCommandSync("Target.createTarget", {{"url", "about:blank"}},
                                             std::string(), 10000);
  ASSERT_TRUE(created.ok()) << created.Describe("Target.createTarget");
  const std::string target = created.result.value("targetId", std::string());
  EXPECT_FALSE(target.empty());
  auto targets = connection->SendCommandSync("Target.getTargets", dzengine::Json::object(),
                                             std::string(), 10000);
  ASSERT_TRUE(targets.ok());
  // Exactly one target is listed and its id is the new one, so the fake had none before.
  ASSERT_EQ(targets.result["targetInfos"].size(), 1u);
  EXPECT_EQ(targets.result["targetInfos"][0].value("targetId", std::string()), target);
  auto closed = connection->SendCommandSync("Target.closeTarget", {{"targetId", target}},
                                            std::string(), 10000);
  EXPECT_TRUE(closed.ok() && closed.result.value("success", false));
  // Gives up this test's hold on the connection before the shutdown below.
  connection.reset();

  // Windows paths as they are, Windows switches, the pipe and no port.
  const std::vector<std::wstring> args = FakeArguments();
  ASSERT_FALSE(args.empty());
  // Compares whole arguments, so looking for "--headless" is not satisfied by "--headless=new".
  auto has = [&](const std::wstring& text) {
    for (const auto& arg : args) {
      if (arg == text)
        return true;
    }
    return false;
  };
  EXPECT_TRUE(has(L"--headless=new"));
  EXPECT_FALSE(has(L"--headless"));
  EXPECT_TRUE(has(L"--remote-debugging-pipe"));
  EXPECT_TRUE(has(L"--user-data-dir=" + cache));
  EXPECT_TRUE(has(L"--log-file=" + log_file));
  // Searches inside each argument, because a port or a path would follow the switch as its value.
  for (const auto& arg : args) {
    EXPECT_EQ(arg.find(L"--remote-debugging-port"), std::wstring::npos);
    EXPECT_EQ(arg.find(L"--no-sandbox"), std::wstring::npos);
    EXPECT_EQ(arg.find(L"/tmp"), std::wstring::npos) << Utf8(arg);
  }

  // Taken while the browser runs, because the pid and the directory are still needed after the
  // shutdown.
  const dzengine::ChromiumInfo info = dzengine::GetChromiumInfo();
  ASSERT_GT(info.pid, 0);
  EXPECT_EQ(info.directory, info.windows_directory);
  EXPECT_TRUE(DirectoryExists(info.windows_directory)) << Utf8(info.windows_directory);
  // Opened before the shutdown: an open handle can be waited on after the process has ended, and
  // it keeps the pid from being given to another process.
  HANDLE fake = OpenProcess(SYNCHRONIZE | PROCESS_DUP_HANDLE, FALSE, info.pid);
  ASSERT_NE(fake, nullptr);

  // Only the pipe was inherited: the host's inheritable handle is not in the fake, or is some
  // other object there.
  HANDLE copy = nullptr;
  // An inherited handle has the same number in the child, so the host's number is looked up in the
  // fake's table. Success proves nothing yet, since the fake may have an object of its own under
  // that number.
  if (DuplicateHandle(fake, host_event, GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    using CompareFn = BOOL(WINAPI*)(HANDLE, HANDLE);
    auto compare = dzengine::GetProc<CompareFn>(L"kernelbase.dll", "CompareObjectHandles");
    // The function is looked up at run time, and the comparison is skipped where it does not
    // exist.
    if (compare) {
      EXPECT_FALSE(compare(copy, host_event)) << "the fake inherited a handle of the host";
    }
    CloseHandle(copy);
  }
  CloseHandle(host_event);

  // CefShutdown closes the browser: the fake goes, and so does the private directory.
  CefShutdown();
  EXPECT_EQ(WaitForSingleObject(fake, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(log_.Contains("engine: stopped"));
  EXPECT_FALSE(log_.Contains("did not exit within"));
  CloseHandle(fake);
  EXPECT_FALSE(DirectoryExists(info.windows_directory));
}

TEST_F(WindowsChromiumTest, PrivateProfileAndTheOldVersionWarning) {
  const struct {
    const char* product;
    bool warns;
  } kCases[] = {
      {"HeadlessChrome/99.0.4844.51", true},
      {"HeadlessEdg/111.0.1661.62", true},
      {"HeadlessEdg/112.0.1722.48", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.product);
    SetEnvironmentVariableA("FAKE_CHROMIUM_PRODUCT", c.product);
    const int from = static_cast<int>(log_.lines().size());
    ASSERT_TRUE(CefInitialize(CefMainArgs(), testing_chromium::StartSettings(Utf8(FakeChromium())),
                              nullptr, nullptr));
    const dzengine::ChromiumInfo info = dzengine::GetChromiumInfo();
    EXPECT_EQ(log_.Find("engine: warning: " + std::string(c.product) +
                            " is older than version 112, the oldest this engine supports",
                        from) >= 0,
              c.warns);
    // No cache path: a profile inside the private directory, in the user's temporary folder,
    // with the preferences that keep the background services off.
    bool found = false;
    for (const auto& arg : FakeArguments())
      found = found || arg == L"--user-data-dir=" + info.windows_directory + L"\\profile";
    EXPECT_TRUE(found);
    EXPECT_EQ(FakeArguments().back(), L"about:blank");
    const std::wstring preferences = info.windows_directory + L"\\profile\\Default\\Preferences";
    HANDLE file = CreateFileW(preferences.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    char text[4096] = {};
    DWORD read = 0;
    if (file != INVALID_HANDLE_VALUE) {
      ReadFile(file, text, sizeof(text) - 1, &read, nullptr);
      CloseHandle(file);
    }
    EXPECT_NE(std::string(text, read).find("\"network_prediction_options\":2"), std::string::npos)
        << Utf8(preferences);
    CefShutdown();
    EXPECT_FALSE(DirectoryExists(info.windows_directory));
  }
}

TEST_F(WindowsChromiumTest, LaunchCanBeCalledAgainForAnotherRun) {
  // One const launcher serves both runs. What belongs to a run is in the process object that
  // Launch returns.
  const dzengine::WindowsChromiumLauncher launcher;
  dzengine::ChromiumLaunchOptions options;
  options.executable = FakeChromium();
  options.switches = {L"--headless=new"};
  options.private_profile = true;
  std::string error;
  auto first = launcher.Launch(options, &error);
  ASSERT_TRUE(first) << error;
  auto second = launcher.Launch(options, &error);
  ASSERT_TRUE(second) << error;
  // Both processes are alive here, so equal pids or directories would mean that the runs share
  // something.
  EXPECT_NE(first->pid(), second->pid());
  EXPECT_NE(first->windows_directory(), second->windows_directory());
  for (auto* process : {first.get(), second.get()}) {
    // Talks over the pipes directly, without CefInitialize, so this test covers the launcher and
    // the connection alone.
    auto connection =
        dzengine::DevToolsConnection::Create(process->TakeReadPipe(), process->TakeWritePipe());
    ASSERT_TRUE(connection->Start());
    dzengine::BrowserVersion version;
    EXPECT_TRUE(dzengine::GetBrowserVersion(*connection, 10000, &version).ok());
    EXPECT_EQ(version.product, "Chrome/120.0.6099.71");
    connection->Close(2000);
  }
  // Copied now because the process objects are gone when the directories are checked.
  const std::wstring directories[] = {first->windows_directory(), second->windows_directory()};
  // Letting go of the process object is what removes its private directory.
  first.reset();
  second.reset();
  for (const auto& directory : directories)
    EXPECT_FALSE(DirectoryExists(directory)) << Utf8(directory);

  options.executable = scratch_.windows_path() + L"\\missing.exe";
  EXPECT_FALSE(launcher.Launch(options, &error));
  EXPECT_EQ(error, "Chromium not found at " + Utf8(options.executable));
}

TEST_F(WindowsChromiumTest, DirectoriesLeftByEndedHostsAreRemovedAtTheNextLaunch) {
  // A process id no process has, and this process's own.
  const DWORD no_process = 2147483640;
  ASSERT_EQ(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, no_process), nullptr);
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH + 1, temp);
  // The pid in the name tells whether the host that made the directory still runs. This one names
  // no process, the next names this process, and the third has the prefix but no number, so only
  // the first may go.
  const std::wstring dead =
      std::wstring(temp) + L"dozurezu-" + std::to_wstring(no_process) + L"-0123456789abcdef";
  const std::wstring live = std::wstring(temp) + L"dozurezu-" +
                            std::to_wstring(GetCurrentProcessId()) + L"-fedcba9876543210";
  const std::wstring other = std::wstring(temp) + L"dozurezu-notes";
  // The result of the creation is not looked at, only that the directory exists, so one left by an
  // earlier run does not break the test.
  for (const auto& dir : {dead, live, other}) {
    CreateDirectoryW(dir.c_str(), nullptr);
    ASSERT_TRUE(DirectoryExists(dir)) << Utf8(dir);
  }
  // With a file inside, RemoveDirectoryW alone would fail, so the cleanup has to delete the
  // contents too. The handle is closed at once so that the file is not held open.
  CloseHandle(CreateFileW((dead + L"\\left.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          0, nullptr));

  dzengine::ChromiumLaunchOptions options;
  options.executable = FakeChromium();
  std::string error;
  auto process = dzengine::WindowsChromiumLauncher().Launch(options, &error);
  ASSERT_TRUE(process) << error;
  process.reset();
  EXPECT_FALSE(DirectoryExists(dead));
  EXPECT_TRUE(DirectoryExists(live));
  EXPECT_TRUE(DirectoryExists(other));
  // These two were rightly left alone by the launch, so the test takes them away itself.
  RemoveDirectoryW(live.c_str());
  RemoveDirectoryW(other.c_str());
}

// --- Finding an installed browser ------------------------------------------------------------

TEST_F(WindowsChromiumTest, AppPathsEntryIsFoundAndUsed) {
  WriteAppPath(L"chrome.exe", FakeChromium());
  const dzengine::FoundBrowser found = dzengine::FindInstalledWindowsBrowser();
  EXPECT_EQ(found.path, FakeChromium());
  EXPECT_NE(found.source.find("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
                              "App Paths\\chrome.exe"),
            std::string::npos)
      << found.source;

  ASSERT_TRUE(CefInitialize(CefMainArgs(), SearchSettings(), nullptr, nullptr));
  EXPECT_TRUE(log_.Contains(
      "INFO", "using Windows Chromium " + Utf8(FakeChromium()) + " (registry HKEY_CURRENT_USER"));
  // The fake left its command line, so the program named by the registry was really started and
  // not only logged.
  EXPECT_FALSE(FakeArguments().empty());
  CefShutdown();
}

TEST_F(WindowsChromiumTest, NothingInstalledFailsAtOnceListingThePlaces) {
  // An entry that names a program that is not there does not count.
  WriteAppPath(L"chrome.exe", scratch_.windows_path() + L"\\no such\\chrome.exe");
  // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
  // 0x20, or 32 ms.
  const DWORD start = GetTickCount();
  EXPECT_FALSE(CefInitialize(CefMainArgs(), SearchSettings(), nullptr, nullptr));
  EXPECT_LT(GetTickCount() - start, 1000u);
  const int line = log_.Find("cannot start Chromium: no Edge, Chrome or Chromium found; looked at");
  ASSERT_GE(line, 0);
  const std::string text = log_.lines()[static_cast<size_t>(line)];
  EXPECT_NE(text.find("ERROR"), std::string::npos);
  // The chrome.exe entry of the current user exists but names a missing file, so the text must say
  // that too. The last two are only the ends of paths, as the folder in front depends on the
  // system.
  for (const char* place : {
           "[Engine] ChromiumPath in ",
           "DOZUREZU_CHROMIUM",
           "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe",
           "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe "
           "(names the missing ",
           "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\chromium.exe",
           "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\App "
           "Paths\\msedge.exe",
           "\\Microsoft\\Edge\\Application\\msedge.exe",
           "\\Google\\Chrome\\Application\\chrome.exe",
       }) {
    EXPECT_NE(text.find(place), std::string::npos) << place << "\nin: " << text;
  }
  EXPECT_FALSE(dzengine::GetDevToolsConnection());
}

}  // namespace
