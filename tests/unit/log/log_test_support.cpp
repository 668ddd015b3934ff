#include "log_test_support.h"

#include <atomic>
#include <cstring>

#include "common/string_convert.h"

namespace logtest {

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  // Process id and counter keep names apart between processes and within one, as in
  // "dzlog-1234-1\".
  path_ = std::wstring(temp) + L"dzlog-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L"\\";
  // Process ids are reused, so an earlier run may have left a tree of this name.
  RemoveTree(path_);
  CreateDirectoryW(path_.c_str(), nullptr);
}

ScratchDir::~ScratchDir() {
  RemoveTree(path_);
}

std::string ScratchDir::ansiPath() const {
  return WideToAnsi(path_);
}

void RemoveTree(const std::wstring& path) {
  std::wstring dir = path;
  while (!dir.empty() && dir.back() == L'\\')
    dir.pop_back();
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((dir + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      // Following ".." would climb out and delete the parent's content.
      if (name == L"." || name == L"..")
        continue;
      const std::wstring child = dir + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &data));
    // An open search handle would keep the directory from going away below.
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

namespace {

// The Unix path of a Windows path, through Wine; empty outside Wine.
std::string UnixPathOf(const std::wstring& path) {
  using ToUnix = char*(CDECL*)(const WCHAR*);
  auto to_unix = reinterpret_cast<ToUnix>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
  char* unix_path = to_unix ? to_unix(path.c_str()) : nullptr;
  if (!unix_path)
    return std::string();
  std::string out = unix_path;
  HeapFree(GetProcessHeap(), 0, unix_path);
  return out;
}

}  // namespace

std::string UnixMode(const std::string& name) {
  static std::atomic<int> counter{0};
  const std::wstring out = AnsiToWide(name) + L".mode-" + std::to_wstring(++counter);
  const std::string file = UnixPathOf(AnsiToWide(name));
  const std::string result = UnixPathOf(out);
  if (file.empty() || result.empty() || file.find('\'') != std::string::npos ||
      result.find('\'') != std::string::npos)
    return std::string();
  // Under Wine a Linux program starts without a process handle: its output file is awaited.
  std::wstring command = AnsiToWide("/bin/sh -c \"stat -c %a '" + file + "' >'" + result +
                                    ".tmp' && mv '" + result + ".tmp' '" + result + "'\"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &info))
    return std::string();
  std::string mode;
  for (int i = 0; i < 1000 && !FileExists(WideToAnsi(out)); ++i)
    Sleep(10);
  mode = ReadFile(WideToAnsi(out));
  DeleteFileW(out.c_str());
  while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r'))
    mode.pop_back();
  return mode;
}

bool FileExists(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first check a missing name would pass
  // as a directory.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFile(const std::string& name) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return std::string();
  std::string content;
  char buffer[65536];
  DWORD read = 0;
  // The "::" picks the Win32 function over this one. A successful read of zero bytes is the end of
  // the file.
  while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
    content.append(buffer, read);
  CloseHandle(file);
  return content;
}

void WriteFile(const std::string& name, const std::string& content) {
  HANDLE file = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return;
  DWORD written = 0;
  ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  CloseHandle(file);
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "a\nb" gives "a" and "b"; "a\n" gives just "a", as start then equals the size.
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

namespace {
// The handler gets no context argument, so it finds its object through this pointer.
std::atomic<DebugOutputCapture*> g_capture{nullptr};
}  // namespace

DebugOutputCapture::DebugOutputCapture() {
  DebugOutputCapture* none = nullptr;
  // A second capture finds the pointer taken and keeps a null handler_, so ok() is false and its
  // destructor leaves the first one alone.
  if (g_capture.compare_exchange_strong(none, this))
    handler_ = AddVectoredExceptionHandler(1, &DebugOutputCapture::OnException);
}

DebugOutputCapture::~DebugOutputCapture() {
  if (handler_) {
    RemoveVectoredExceptionHandler(handler_);
    g_capture = nullptr;
  }
}

LONG CALLBACK DebugOutputCapture::OnException(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  DebugOutputCapture* capture = g_capture.load();
  // The narrow form only: an unanswered wide one comes again as a narrow one.
  if (!capture || record->ExceptionCode != DBG_PRINTEXCEPTION_C || record->NumberParameters < 2)
    return EXCEPTION_CONTINUE_SEARCH;
  // The length counts the terminating zero, which strnlen drops: for "abc" it is 4 and three
  // characters are kept.
  const size_t length = static_cast<size_t>(record->ExceptionInformation[0]);
  const char* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
  if (text) {
    std::lock_guard<std::mutex> lock(capture->mutex_);
    capture->texts_.emplace_back(text, strnlen(text, length));
  }
  return EXCEPTION_CONTINUE_EXECUTION;  // taken, as a debugger would
}

std::vector<std::string> DebugOutputCapture::drain() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> texts;
  texts.swap(texts_);
  return texts;
}

}  // namespace logtest
