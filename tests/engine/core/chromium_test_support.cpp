/*
 * Lets a Win32 test program run shell scripts on the Linux side under Wine and read back what they
 * print. A script is written to a scratch directory through its Windows path, started detached by
 * its Unix path, and known to have ended when a marker file appears; its captured output is then
 * read through the Windows path again. The queries about processes, ports and command lines are
 * small scripts sent down that same route, so they share its directory and its time limit.
 */
#include "chromium_test_support.h"

#include <atomic>
#include <cstdio>

#include "include/internal/cef_string.h"
#include "src/chromium/wine_chromium_launcher.h"

namespace testing_chromium {
namespace {

std::wstring Wide(const std::string& utf8) {
  return cef_string_util::Utf8ToWide(utf8);
}

std::wstring WindowsPathOf(const std::string& unix_path) {
  return dzengine::ToWindowsPath(Wide(unix_path));
}

bool WriteWholeFile(const std::wstring& path, const std::string& content) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  DWORD written = 0;
  const BOOL ok =
      ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
  // A short write counts as failure; empty content succeeds with zero bytes written.
  return ok && written == content.size();
}

std::string ReadWholeFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  // A file that can't be opened reads as an empty string, so the caller can't tell it from an
  // empty file.
  if (file == INVALID_HANDLE_VALUE)
    return std::string();
  std::string out;
  char buffer[65536];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    out.append(buffer, read);
  CloseHandle(file);
  return out;
}

std::wstring ExeDirectory() {
  wchar_t path[MAX_PATH * 4] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  std::wstring text = path;
  return text.substr(0, text.find_last_of(L"\\/") + 1);
}

// Where RunShell keeps its scripts and output: one per process.
const ScratchDir& ShellDir() {
  // Made on the first call and removed with the other statics at process exit.
  static ScratchDir dir;
  return dir;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    // Empty lines are dropped and a last line without a newline is kept: "a\n\nb" gives "a" and
    // "b".
    if (end > start)
      out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

ScratchDir::ScratchDir() {
  // Two directories made within one tick share process id and tick count; the counter keeps their
  // names apart.
  static std::atomic<int> counter{0};
  unix_path_ = "/tmp/dz-engine-test-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(GetTickCount()) + "-" + std::to_string(counter++);
  CreateDirectoryW(windows_path().c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
  // Removed by a shell: it may hold FIFOs and read-only files.
  dzengine::RunShellDetached(Wide("rm -rf " + ShellWord(unix_path_)));
  // The removal runs detached, so this polls until the directory is gone, and gives up after five
  // seconds.
  WaitFor([&] { return GetFileAttributesW(windows_path().c_str()) == INVALID_FILE_ATTRIBUTES; },
          5000);
}

std::wstring ScratchDir::windows_path() const {
  return WindowsPathOf(unix_path_);
}

bool ScratchDir::WriteFile(const std::string& name, const std::string& content) const {
  return WriteWholeFile(windows_path() + L"\\" + Wide(name), content);
}

std::string ScratchDir::ReadFile(const std::string& name) const {
  return ReadWholeFile(windows_path() + L"\\" + Wide(name));
}

bool ScratchDir::Exists(const std::string& name) const {
  return GetFileAttributesW((windows_path() + L"\\" + Wide(name)).c_str()) !=
         INVALID_FILE_ATTRIBUTES;
}

std::string RunShell(const std::string& script, DWORD timeout_ms, bool* ok) {
  static std::atomic<int> counter{0};
  const ScratchDir& dir = ShellDir();
  // A number of its own per call keeps the files of concurrent or earlier scripts apart.
  const std::string name = "cmd" + std::to_string(counter++);
  dir.WriteFile(name + ".sh", script + "\n");
  // The outer shell creates the .done file after the inner one has exited, whatever its exit code.
  // The marker therefore means that the output is complete, not that the script succeeded.
  const std::string base = dir.unix_path() + "/" + name;
  dzengine::RunShellDetached(
      Wide("/bin/sh " + base + ".sh >" + base + ".out 2>&1; : >" + base + ".done"));
  const bool finished = WaitFor([&] { return dir.Exists(name + ".done"); }, timeout_ms);
  if (ok)
    *ok = finished;
  // After a timeout this is what the script had printed so far; the script itself is not stopped.
  return dir.ReadFile(name + ".out");
}

std::string ShellWord(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Single quotes can't be escaped inside single quotes, so the word is closed, an escaped quote
    // added and the word reopened: it's becomes 'it'\''s'.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

std::string LiveProcessesOfSession(int sid) {
  // The answer is text rather than an empty string, so a caller checking that nothing is left
  // alive doesn't take a bad id for a finished session.
  if (sid <= 1)
    return "bad session id";
  return RunShell("ps -e -o sid=,stat=,pid=,args= | awk -v s=" + std::to_string(sid) +
                  " '$1 == s && $2 !~ /^Z/'");
}

std::vector<std::string> ListeningAddressesOfSession(int sid) {
  // Collects the socket inodes behind the open descriptors of the session's processes, then prints
  // the local address of the rows in state 0A (listening) whose inode is among them. A socket
  // inherited by several processes shows up under each of them; sort -u makes it count once.
  const std::string script =
      "s=" + std::to_string(sid) +
      "\n"
      "inodes=$(for p in $(ps -e -o sid=,pid= | awk -v s=$s '$1 == s {print $2}'); do\n"
      "  ls -l /proc/$p/fd 2>/dev/null | sed -n 's/.*socket:\\[\\([0-9]*\\)\\].*/\\1/p'\n"
      "done | sort -u)\n"
      "awk 'FNR > 1 && $4 == \"0A\" {print $10, $2}' /proc/net/tcp /proc/net/tcp6 |\n"
      "while read inode address; do\n"
      "  for i in $inodes; do [ \"$i\" = \"$inode\" ] && echo \"$address\"; done\n"
      "done\n";
  return Lines(RunShell(script));
}

std::vector<std::string> CommandLineOf(int pid) {
  // The kernel separates the arguments with NUL bytes, which become newlines here so that the
  // output can be split into lines.
  return Lines(RunShell("tr '\\0' '\\n' < /proc/" + std::to_string(pid) + "/cmdline"));
}

bool UnixPathExists(const std::string& path) {
  return GetFileAttributesW(WindowsPathOf(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

CefSettings StartSettings(const std::string& chromium, int start_timeout_ms) {
  CefSettings settings;
  settings.browser_subprocess_path = chromium;
  settings.chromium_start_timeout_ms = start_timeout_ms;
  return settings;
}

}  // namespace testing_chromium
