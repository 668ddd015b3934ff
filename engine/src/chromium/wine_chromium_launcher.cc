#include "src/chromium/wine_chromium_launcher.h"

#include <fmt/format.h>

#include <cstdint>

#include "include/internal/cef_string.h"
#include "src/base/command_line_quote.h"
#include "src/base/engine_log.h"
#include "src/platform/win32_proc.h"
#include "src/platform/win32_random.h"

namespace dzengine {
namespace {

// What a Linux pipe holds at least (one page, when the user has used up the larger pipes).
constexpr size_t kPipeRoomAtLeast = 4096;

// Wine's code page of Unix file names and arguments (a Wine extension of MultiByteToWideChar).
constexpr UINT kUnixCodePage = 65010;
constexpr DWORD kPollIntervalMs = 5;
constexpr DWORD kExitPollIntervalMs = 20;
constexpr DWORD kCleanupTimeoutMs = 5000;
// The first bytes of a Linux program.
constexpr char kElfMagic[] =
    "\x7f"
    "ELF";
// Below this much free room in /dev/shm (in KiB, 3.8 GB as Debian's launcher script counts it)
// Chromium keeps its shared memory in /tmp.
constexpr long long kEnoughSharedMemoryKib = 3984589;

using WineGetUnixFileName = char*(CDECL*)(const WCHAR*);
using WineGetDosFileName = WCHAR*(CDECL*)(const char*);

std::wstring FromUnixBytes(const char* bytes) {
  for (UINT code_page : {kUnixCodePage, static_cast<UINT>(CP_UTF8)}) {
    const int n = MultiByteToWideChar(code_page, 0, bytes, -1, nullptr, 0);
    if (n <= 0)
      continue;
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(code_page, 0, bytes, -1, &out[0], n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
  }
  return std::wstring();
}

std::string ToUnixBytes(const std::wstring& text) {
  for (UINT code_page : {kUnixCodePage, static_cast<UINT>(CP_UTF8)}) {
    const int n = WideCharToMultiByte(code_page, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
      continue;
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(code_page, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
  }
  return std::string();
}

bool FileExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::wstring& path, size_t max_bytes, bool tail) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::string();
  LARGE_INTEGER size = {};
  if (tail && GetFileSizeEx(file, &size) && size.QuadPart > static_cast<LONGLONG>(max_bytes)) {
    LARGE_INTEGER offset;
    offset.QuadPart = size.QuadPart - static_cast<LONGLONG>(max_bytes);
    SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
  }
  std::string out(max_bytes, '\0');
  DWORD read = 0;
  if (!ReadFile(file, &out[0], static_cast<DWORD>(max_bytes), &read, nullptr))
    read = 0;
  out.resize(read);
  CloseHandle(file);
  return out;
}

// The process id from the "pid" file: a plain positive number larger than 1, or 0.
int ParsePid(const std::string& text) {
  int64_t value = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      if (++digits > 9)
        return 0;
    } else if (c == '\n' && digits > 0) {
      break;
    } else {
      return 0;
    }
  }
  return value > 1 ? static_cast<int>(value) : 0;
}

std::string Utf8(const std::wstring& text) {
  return cef_string_util::WideToUtf8(text);
}

// Commands of the launch line that write the private profile's first preferences.
std::wstring PrivateProfileFiles(const std::vector<ProfilePreferences>& preferences) {
  std::wstring line;
  for (const auto& entry : preferences) {
    const size_t slash = entry.relative_path.find_last_of(L'/');
    line += L"mkdir -p $d/profile";
    if (slash != std::wstring::npos)
      line += L"/" + ShellQuote(entry.relative_path.substr(0, slash));
    line += L" && printf %s " + ShellQuote(cef_string_util::Utf8ToWide(entry.json)) +
            L" >$d/profile/" + ShellQuote(entry.relative_path) + L" || { rm -rf $d; exit 1; }; ";
  }
  return line;
}

// The launch line. |dir| is made of [a-z0-9/-] only, so it stands unquoted; every other outside
// text is a single-quoted word.
std::wstring BuildLaunchLine(const std::wstring& dir, const ChromiumLaunchOptions& options) {
  std::wstring chromium = L"exec $s " + ShellQuote(options.executable) + L" $ns $m";
  for (const auto& sw : options.switches)
    chromium += L" " + ShellQuote(sw);
  chromium += L" --remote-debugging-pipe";
  if (options.private_profile)
    chromium += L" --user-data-dir=$d/profile";
  chromium += L" " + std::wstring(kStartupPage);
  chromium += L" </dev/null >/dev/null 2>$d/stderr.log";

  std::wstring line;
  // The line's own output would land on the host's console ("Killed" and the like).
  line += L"exec </dev/null >/dev/null 2>&1; ";
  line += L"PATH=/usr/local/bin:/usr/bin:/bin:$PATH; umask 077; d=" + dir + L"; ";
  line += L"mkdir -m 700 $d || exit 1; ";
  line += L"mkfifo $d/in $d/out || { rm -rf $d; exit 1; }; ";
  // Chromium would hand URLs of protocols it cannot load to the desktop itself: xdg-open for
  // mailto: and the like, and for any other scheme a dialog that nobody sees and that keeps every
  // click from the page from then on. The engine hands them to Windows once the client agreed
  // (OnProtocolExecution). Here xdg-settings tells Chromium that it handles every scheme itself,
  // which makes it drop them, and xdg-open opens nothing.
  line += L"mkdir -m 700 $d/bin && printf '#!/bin/sh\\necho yes\\n' >$d/bin/xdg-settings && ";
  line += L"printf '#!/bin/sh\\nexit 0\\n' >$d/bin/xdg-open && ";
  line += L"chmod 700 $d/bin/xdg-settings $d/bin/xdg-open || { rm -rf $d; exit 1; }; ";
  // Checked here rather than through a Windows path: not every Unix name has one.
  line += L"[ -f " + ShellQuote(options.executable) + L" ] && [ -x " +
          ShellQuote(options.executable) +
          L" ] || { echo missing >$d/pid.tmp; mv $d/pid.tmp $d/pid; exit 127; }; ";
  line += L"s=; command -v setsid >/dev/null 2>&1 && s=setsid; ";
  line += L"ns=; [ $(id -u) -eq 0 ] && ns=--no-sandbox; ";
  // As Debian's launcher script does: with a small /dev/shm (a container's 64 MiB, say) Chromium
  // would crash for want of shared memory there.
  line +=
      L"m=; a=$(df -Pk /dev/shm 2>/dev/null | awk 'NR==2 {print $4}'); "
      L"[ \"${a:-0}\" -ge " +
      std::to_wstring(kEnoughSharedMemoryKib) + L" ] 2>/dev/null || m=--disable-dev-shm-usage; ";
  if (options.private_profile)
    line += PrivateProfileFiles(options.private_profile_preferences);
  // The child opens its pipe ends (each open waits for this process's end), marks them ready,
  // then becomes Chromium, leader of its own session and process group.
  line += L"( exec 4>$d/out 3<$d/in; : >$d/ready; PATH=$d/bin:$PATH; " + chromium + L" ) & p=$!; ";
  line += L"echo $p >$d/pid.tmp && mv $d/pid.tmp $d/pid; ";
  line += L"wait $p; kill -KILL -- -$p 2>/dev/null; rm -rf $d";
  return line;
}

}  // namespace

bool IsUnderWine() {
  return GetProc<WineGetUnixFileName>(L"kernel32.dll", "wine_get_unix_file_name") != nullptr;
}

std::wstring ToUnixPath(const std::wstring& windows_path) {
  auto convert = GetProc<WineGetUnixFileName>(L"kernel32.dll", "wine_get_unix_file_name");
  if (!convert)
    return windows_path;
  char* unix_path = convert(windows_path.c_str());
  if (!unix_path)
    return std::wstring();
  std::wstring out = FromUnixBytes(unix_path);
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

std::wstring ToWindowsPath(const std::wstring& unix_path) {
  auto convert = GetProc<WineGetDosFileName>(L"kernel32.dll", "wine_get_dos_file_name");
  if (!convert || unix_path.empty())
    return std::wstring();
  const std::string bytes = ToUnixBytes(unix_path);
  if (bytes.empty())
    return std::wstring();
  WCHAR* dos_path = convert(bytes.c_str());
  if (!dos_path)
    return std::wstring();
  std::wstring out = dos_path;
  HeapFree(GetProcessHeap(), 0, dos_path);
  return out;
}

std::wstring ShellQuote(const std::wstring& text) {
  std::wstring out = L"'";
  for (wchar_t c : text) {
    if (c == L'\'')
      out += L"'\\''";
    else
      out.push_back(c);
  }
  out += L"'";
  return out;
}

bool RunShellDetached(const std::wstring& script) {
  std::wstring command = L"/bin/sh -c " + QuoteCommandLineWord(script);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info)) {
    LogDebug(fmt::format("engine: cannot start /bin/sh ({})", GetLastError()));
    return false;
  }
  // Wine starts a Linux program outside its own processes: no process or thread object is
  // made, and what comes back in |info| is whatever Wine's stack held, often handle values that
  // are in use elsewhere in this process (the thread's desktop, a caller's event). Closing them
  // would close handles that are not ours, so under Wine nothing is closed.
  if (!IsUnderWine()) {
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
  }
  return true;
}

std::wstring WindowsPathUnderWine(const std::wstring& configured) {
  return !configured.empty() && configured[0] == L'/' ? ToWindowsPath(configured) : configured;
}

bool IsWindowsProgramUnderWine(const std::wstring& configured) {
  const std::wstring path = WindowsPathUnderWine(configured);
  const std::string head = path.empty() ? std::string() : ReadFileBytes(path, 2, false);
  if (head.size() == 2)
    return head == "MZ";
  return configured.size() >= 4 &&
         _wcsicmp(configured.c_str() + configured.size() - 4, L".exe") == 0;
}

std::wstring ProgramBehindLauncherScript(const std::wstring& unix_path) {
  const size_t slash = unix_path.find_last_of(L'/');
  if (unix_path.empty() || unix_path[0] != L'/' || slash == std::wstring::npos ||
      slash + 1 == unix_path.size())
    return unix_path;
  const std::wstring windows_path = ToWindowsPath(unix_path);
  if (windows_path.empty() || ReadFileBytes(windows_path, 2, false) != "#!")
    return unix_path;
  const std::wstring name = unix_path.substr(slash + 1);
  const size_t parent = slash == 0 ? std::wstring::npos : unix_path.find_last_of(L'/', slash - 1);
  const std::wstring prefix = parent == std::wstring::npos ? L"" : unix_path.substr(0, parent);
  for (const wchar_t* lib : {L"/lib/", L"/lib64/"}) {
    const std::wstring program = prefix + lib + name + L"/" + name;
    const std::wstring windows_program = ToWindowsPath(program);
    if (!windows_program.empty() && ReadFileBytes(windows_program, 4, false) == kElfMagic)
      return program;
  }
  return unix_path;
}

std::wstring WineChromiumLauncher::ResolveExecutable(const std::wstring& configured) {
  if (!configured.empty() && configured[0] == L'/')
    return configured;
  return ToUnixPath(configured);
}

std::wstring WineChromiumLauncher::ToChromiumPath(const std::wstring& windows_path) const {
  return ToUnixPath(windows_path);
}

std::wstring WineChromiumLauncher::FromChromiumPath(const std::wstring& chromium_path) const {
  return ToWindowsPath(chromium_path);
}

bool WineChromiumLauncher::MakeProfileDirectory(const std::wstring& windows_path) const {
  auto exists = [&windows_path] {
    const DWORD attributes = GetFileAttributesW(windows_path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
  };
  if (exists())
    return true;
  // Wine names only paths whose parent exists: the missing tail is added to the Unix name of the
  // part that exists.
  std::wstring existing = windows_path;
  std::wstring tail;
  std::wstring unix_path = ToUnixPath(existing);
  while (unix_path.empty()) {
    const size_t slash = existing.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash < 3)
      return false;
    tail = L"/" + existing.substr(slash + 1) + tail;
    existing.resize(slash);
    unix_path = ToUnixPath(existing);
  }
  unix_path += tail;
  if (!RunShellDetached(L"exec </dev/null >/dev/null 2>&1; umask 077; "
                        L"mkdir -p -- " +
                        ShellQuote(unix_path)))
    return false;
  // The shell runs detached: its work is seen in the file system.
  const DWORD start = GetTickCount();
  while (!exists()) {
    if (GetTickCount() - start > kCleanupTimeoutMs)
      return false;
    Sleep(kPollIntervalMs);
  }
  return true;
}

std::unique_ptr<ChromiumProcess> WineChromiumLauncher::Launch(const ChromiumLaunchOptions& options,
                                                              std::string* error) const {
  const DWORD start = GetTickCount();
  auto fail = [&](std::string text) {
    if (error)
      *error = std::move(text);
    return nullptr;
  };
  if (!IsUnderWine())
    return fail("cannot start Chromium: this engine needs Wine to start a Linux program");
  for (const auto& sw : options.switches) {
    if (sw.find(L'\0') != std::wstring::npos)
      return fail("cannot start Chromium: a switch holds a NUL character");
  }
  const std::wstring& exe = options.executable;
  if (exe.empty() || exe[0] != L'/' || exe.find(L'\0') != std::wstring::npos)
    return fail(fmt::format("Chromium not found at {}", Utf8(exe)));

  auto process = std::make_unique<WineChromiumProcess>();
  process->directory_ =
      L"/tmp/dozurezu-" + std::to_wstring(GetCurrentProcessId()) + L"-" + HexDigits(RandomBits());
  process->windows_directory_ = ToWindowsPath(process->directory_);
  if (process->windows_directory_.empty())
    return fail("cannot start Chromium: /tmp is not reachable from this process");

  const std::wstring line = BuildLaunchLine(process->directory_, options);
  LogDebug(fmt::format("engine: launching Chromium: /bin/sh -c {}", Utf8(line)));
  if (!RunShellDetached(line))
    return fail(
        fmt::format("cannot start Chromium: /bin/sh could not be started ({})", GetLastError()));

  const std::wstring& wdir = process->windows_directory_;
  auto elapsed = [&] { return GetTickCount() - start; };
  auto timed_out = [&] {
    return fail(
        fmt::format("Chromium at {} did not start within {} ms", Utf8(exe), options.timeout_ms));
  };

  // 1. The launch line has made the directory, the FIFOs and the child: its pid is known.
  bool seen_directory = false;
  for (;;) {
    const std::string pid_text = ReadFileBytes(wdir + L"\\pid", 32, false);
    process->pid_ = ParsePid(pid_text);
    if (process->pid_)
      break;
    if (pid_text == "missing\n") {
      process->RemoveDirectoryNow();
      return fail(fmt::format("Chromium not found at {}", Utf8(exe)));
    }
    const bool exists = process->DirectoryExists();
    if (exists)
      seen_directory = true;
    else if (seen_directory)
      return fail(
          fmt::format("Chromium at {} failed to start (the launch line ended early)", Utf8(exe)));
    if (elapsed() > options.timeout_ms) {
      // The launch line is late beyond reason; make sure nothing of it stays, later.
      RunShellDetached(L"exec >/dev/null 2>&1; d=" + process->directory_ +
                       L"; sleep 2; [ -O $d ] || exit 0; p=$(cat $d/pid); "
                       L"[ \"$p\" -gt 1 ] && kill -KILL -- -$p $p; rm -rf $d");
      process->windows_directory_.clear();
      return timed_out();
    }
    Sleep(kPollIntervalMs);
  }

  // 2. Open this process's ends, for overlapped I/O. Wine opens FIFOs without waiting for the
  // other side (the write end even for reading too, so no write ever fails for want of a reader:
  // the transport must never wait for room without a way out).
  process->read_pipe_ =
      CreateFileW((wdir + L"\\out").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  process->write_pipe_ =
      CreateFileW((wdir + L"\\in").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (process->read_pipe_ == INVALID_HANDLE_VALUE || process->write_pipe_ == INVALID_HANDLE_VALUE)
    return fail(fmt::format("cannot open Chromium's pipe in {} ({})", Utf8(process->directory_),
                            GetLastError()));

  // 3. Chromium's ends are open too: from now on an end of data on the pipe means it has gone.
  while (!FileExists(wdir + L"\\ready")) {
    if (!process->DirectoryExists())
      return fail(fmt::format("Chromium at {} failed to start (it ended at once)", Utf8(exe)));
    if (elapsed() > options.timeout_ms)
      return timed_out();
    Sleep(kPollIntervalMs);
  }
  LogDebug(fmt::format("engine: Chromium {} started in {}, pipe connected after {} ms",
                       process->pid_, Utf8(process->directory_), elapsed()));
  return process;
}

WineChromiumProcess::~WineChromiumProcess() {
  if (read_pipe_ != INVALID_HANDLE_VALUE)
    CloseHandle(read_pipe_);
  if (write_pipe_ != INVALID_HANDLE_VALUE)
    CloseHandle(write_pipe_);
  if (windows_directory_.empty() || !DirectoryExists())
    return;
  if (!WaitForExit(killed_ ? kCleanupTimeoutMs : 0)) {
    Kill();
    if (WaitForExit(kCleanupTimeoutMs))
      return;
    LogDebug(fmt::format("engine: removing {} left behind by Chromium", Utf8(directory_)));
    RunShellDetached(L"rm -rf " + directory_);
    WaitForExit(kCleanupTimeoutMs);
  }
}

HANDLE WineChromiumProcess::TakeReadPipe() {
  HANDLE handle = read_pipe_;
  read_pipe_ = INVALID_HANDLE_VALUE;
  return handle;
}

HANDLE WineChromiumProcess::TakeWritePipe() {
  HANDLE handle = write_pipe_;
  write_pipe_ = INVALID_HANDLE_VALUE;
  return handle;
}

std::function<void()> FifoReadInterrupt(const std::wstring& windows_path) {
  // Never waits for room (a full pipe means the read is not waiting anyway), and does nothing
  // once the FIFO has gone.
  return [windows_path] {
    HANDLE end =
        CreateFileW(windows_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (end == INVALID_HANDLE_VALUE)
      return;
    OVERLAPPED overlapped = {};
    const char byte = 0;
    if (!WriteFile(end, &byte, 1, nullptr, &overlapped) && GetLastError() == ERROR_IO_PENDING)
      CancelIoEx(end, &overlapped);
    DWORD ignored = 0;
    GetOverlappedResult(end, &overlapped, &ignored, TRUE);
    CloseHandle(end);
  };
}

DevToolsPipe WineChromiumProcess::TakePipe() {
  DevToolsPipe pipe;
  pipe.write = TakeWritePipe();
  pipe.fast_write =
      CreateFileW((windows_directory_ + L"\\in").c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  pipe.fast_write_room = kPipeRoomAtLeast;
  const std::wstring out = windows_directory_ + L"\\out";
  pipe.read = CreateFileW(out.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, 0, nullptr);
  if (pipe.read == INVALID_HANDLE_VALUE) {
    LogDebug(
        fmt::format("engine: no synchronous read end for Chromium's pipe ({}); reading it "
                    "overlapped",
                    GetLastError()));
    pipe.read = TakeReadPipe();
    return pipe;
  }
  // Opened before the overlapped end closes, so that Chromium's end never lacks a reader.
  CloseHandle(TakeReadPipe());
  pipe.interrupt_read = FifoReadInterrupt(out);
  return pipe;
}

void WineChromiumProcess::Kill() {
  // Once the directory is gone the launch line has seen Chromium end and has cleaned up; the
  // numbers may belong to someone else by then.
  if (pid_ <= 1 || !DirectoryExists())
    return;
  killed_ = true;
  LogDebug(fmt::format("engine: killing Chromium's process group {}", pid_));
  const std::wstring p = std::to_wstring(pid_);
  RunShellDetached(L"kill -KILL -- -" + p + L" 2>/dev/null; kill -KILL " + p +
                   L" 2>/dev/null; command -v pkill >/dev/null 2>&1 && pkill -KILL -s " + p);
}

bool WineChromiumProcess::WaitForExit(DWORD timeout_ms) {
  const DWORD start = GetTickCount();
  while (DirectoryExists()) {
    if (GetTickCount() - start >= timeout_ms)
      return false;
    Sleep(kExitPollIntervalMs);
  }
  return true;
}

std::string WineChromiumProcess::ReadStderrTail(size_t max_bytes) const {
  return ReadFileBytes(windows_directory_ + L"\\stderr.log", max_bytes, true);
}

void WineChromiumProcess::RemoveDirectoryNow() {
  RunShellDetached(L"rm -rf " + directory_);
  WaitForExit(kCleanupTimeoutMs);
  windows_directory_.clear();  // nothing left for the destructor
}

bool WineChromiumProcess::DirectoryExists() const {
  if (windows_directory_.empty())
    return false;
  const DWORD attributes = GetFileAttributesW(windows_directory_.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace dzengine
