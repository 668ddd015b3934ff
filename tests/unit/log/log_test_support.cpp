#include "log_test_support.h"

#include <chrono>
#include <cstring>

#include "common/string_convert.h"

namespace logtest {

namespace {
constexpr char kMarker[] = "logtest-drain-marker";
}

ScratchDir::ScratchDir() {
  static std::atomic<int> counter{0};
  wchar_t temp[MAX_PATH + 1] = {};
  GetTempPathW(MAX_PATH, temp);
  path_ = std::wstring(temp) + L"dzlog-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
          std::to_wstring(++counter) + L"\\";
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
      if (name == L"." || name == L"..")
        continue;
      const std::wstring child = dir + L"\\" + name;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(child);
      else
        DeleteFileW(child.c_str());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  RemoveDirectoryW(dir.c_str());
}

bool FileExists(const std::string& name) {
  const DWORD attributes = GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirectoryExists(const std::wstring& name) {
  const DWORD attributes = GetFileAttributesW(name.c_str());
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

DebugOutputCapture::DebugOutputCapture() {
  buffer_ready_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_BUFFER_READY");
  data_ready_ = CreateEventW(nullptr, FALSE, FALSE, L"DBWIN_DATA_READY");
  mapping_ =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, L"DBWIN_BUFFER");
  if (mapping_)
    view_ = static_cast<const char*>(MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 4096));
  ok_ = buffer_ready_ && data_ready_ && view_;
  if (ok_)
    thread_ = std::thread([this] { run(); });
}

DebugOutputCapture::~DebugOutputCapture() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (view_)
    UnmapViewOfFile(view_);
  for (HANDLE handle : {mapping_, data_ready_, buffer_ready_}) {
    if (handle)
      CloseHandle(handle);
  }
}

void DebugOutputCapture::run() {
  const DWORD self = GetCurrentProcessId();
  while (!stop_) {
    SetEvent(buffer_ready_);
    if (WaitForSingleObject(data_ready_, 50) != WAIT_OBJECT_0)
      continue;
    DWORD pid = 0;
    std::memcpy(&pid, view_, sizeof(pid));
    if (pid != self)
      continue;
    const char* text = view_ + sizeof(DWORD);
    std::lock_guard<std::mutex> lock(mutex_);
    texts_.emplace_back(text, strnlen(text, 4096 - sizeof(DWORD)));
  }
}

std::vector<std::string> DebugOutputCapture::drain() {
  OutputDebugStringA(kMarker);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < texts_.size(); ++i) {
        if (texts_[i] == kMarker) {
          std::vector<std::string> before(texts_.begin(), texts_.begin() + i);
          texts_.erase(texts_.begin(), texts_.begin() + i + 1);
          return before;
        }
      }
    }
    Sleep(10);
  }
  return {"<marker not received>"};
}

}  // namespace logtest
