#include "src/chromium/chromium_discovery.h"

#include <windows.h>

#include <fmt/format.h>

#include "include/internal/cef_string.h"
#include "src/chromium/engine_config.h"

namespace dzengine {
namespace {

constexpr wchar_t kAppPaths[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
constexpr const wchar_t* kPrograms[] = {L"msedge.exe", L"chrome.exe", L"chromium.exe"};

std::string Utf8(const std::wstring& text) {
  return cef_string_util::WideToUtf8(text);
}

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring Expand(const std::wstring& text) {
  // The first call returns the length needed, including the terminating null. If a variable grew
  // before the second call, |got| exceeds |n| and the text is returned unexpanded. For a result of
  // C:\a |got| is 5, and the string is cut to 4 characters.
  const DWORD n = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (n == 0)
    return text;
  std::wstring out(n, L'\0');
  const DWORD got = ExpandEnvironmentStringsW(text.c_str(), &out[0], n);
  if (got == 0 || got > n)
    return text;
  out.resize(got - 1);
  return out;
}

// The default value of an App Paths key: the program's path, perhaps quoted or with variables.
std::wstring AppPathValue(HKEY root, REGSAM view, const std::wstring& key_name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, key_name.c_str(), 0, KEY_QUERY_VALUE | view, &key) != ERROR_SUCCESS)
    return std::wstring();
  std::wstring value;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes > 0 && bytes < 65536) {
    // Registry strings may be stored without a terminating null. The extra character guarantees
    // one: 10 bytes give six characters, of which the value can fill five.
    std::wstring buffer(bytes / sizeof(wchar_t) + 1, L'\0');
    DWORD size = bytes;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]),
                         &size) == ERROR_SUCCESS) {
      value = buffer.substr(0, buffer.find(L'\0'));
      if (type == REG_EXPAND_SZ)
        value = Expand(value);
    }
  }
  RegCloseKey(key);
  // Strips blanks and quotes from both ends, so "C:\a.exe" in quotes becomes the bare path. A
  // value of nothing else, like a key that could not be read, gives an empty string.
  const size_t first = value.find_first_not_of(L" \t\"");
  const size_t last = value.find_last_not_of(L" \t\"");
  return first == std::wstring::npos ? std::wstring() : value.substr(first, last - first + 1);
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

// Takes |path| as the one found at |source| when it is an existing file.
bool Take(const std::wstring& path, std::string source, FoundBrowser* found) {
  if (path.empty() || !IsFile(path))
    return false;
  found->path = path;
  found->source = std::move(source);
  return true;
}

// Looks at the App Paths entries of |programs|, each for the current user, then each for the
// machine (its 64-bit and 32-bit views); true once one names an existing program.
bool FindInAppPaths(const std::vector<std::wstring>& programs, FoundBrowser* found) {
  const struct {
    HKEY root;
    const char* name;
    std::vector<REGSAM> views;
  } kRoots[] = {
      {HKEY_CURRENT_USER, "HKEY_CURRENT_USER", {0}},
      {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE", {KEY_WOW64_64KEY, KEY_WOW64_32KEY}},
  };
  for (const auto& root : kRoots) {
    for (const std::wstring& program : programs) {
      const std::wstring key = kAppPaths + program;
      const std::string place = fmt::format("registry {}\\{}", root.name, Utf8(key));
      found->looked.push_back(place);
      std::wstring seen;
      for (REGSAM view : root.views) {
        const std::wstring path = AppPathValue(root.root, view, key);
        if (path.empty() || SamePath(path, seen))
          continue;
        seen = path;
        if (Take(path, place, found))
          return true;
        found->looked.back() += " (names the missing " + Utf8(path) + ")";
      }
    }
  }
  return false;
}

// A directory that does not depend on the current one: "C:\x", "\\server\x".
bool IsAbsoluteDirectory(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
          (path[1] == L'\\' || path[1] == L'/'));
}

}  // namespace

bool IsBareProgramName(const std::wstring& configured) {
  return !configured.empty() && configured.find_first_of(L"\\/:") == std::wstring::npos;
}

FoundBrowser FindProgramByName(const std::wstring& name) {
  FoundBrowser found;
  std::vector<std::wstring> names = {name};
  if (name.find(L'.') == std::wstring::npos)
    names.push_back(name + L".exe");
  if (FindInAppPaths(names, &found))
    return found;
  const std::wstring path = EnvironmentVariable(L"PATH");
  size_t from = 0;
  while (from <= path.size()) {
    size_t end = path.find(L';', from);
    if (end == std::wstring::npos)
      end = path.size();
    std::wstring directory = path.substr(from, end - from);
    from = end + 1;
    const size_t first = directory.find_first_not_of(L" \t\"");
    const size_t last = directory.find_last_not_of(L" \t\"");
    directory = first == std::wstring::npos ? L"" : directory.substr(first, last - first + 1);
    // "." or a relative entry would mean the current directory, which is never searched.
    if (!IsAbsoluteDirectory(directory))
      continue;
    while (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/'))
      directory.pop_back();
    const std::wstring separator =
        directory.back() == L'\\' || directory.back() == L'/' ? L"" : L"\\";
    for (const std::wstring& candidate : names) {
      const std::wstring file = directory + separator + candidate;
      found.looked.push_back(Utf8(file));
      if (Take(file, "the directory " + Utf8(directory) + " of PATH", &found))
        return found;
    }
  }
  return found;
}

FoundBrowser FindInstalledWindowsBrowser() {
  FoundBrowser found;
  auto take = [&](const std::wstring& path, std::string source) {
    return Take(path, std::move(source), &found);
  };
  if (FindInAppPaths(std::vector<std::wstring>(std::begin(kPrograms), std::end(kPrograms)), &found))
    return found;

  const struct {
    const wchar_t* variable;
    const wchar_t* tail;
  } kFolders[] = {
      {L"ProgramFiles(x86)", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
      {L"ProgramW6432", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
      {L"ProgramFiles", L"\\Microsoft\\Edge\\Application\\msedge.exe"},
      {L"ProgramW6432", L"\\Google\\Chrome\\Application\\chrome.exe"},
      {L"ProgramFiles(x86)", L"\\Google\\Chrome\\Application\\chrome.exe"},
      {L"ProgramFiles", L"\\Google\\Chrome\\Application\\chrome.exe"},
      {L"LOCALAPPDATA", L"\\Google\\Chrome\\Application\\chrome.exe"},
      {L"LOCALAPPDATA", L"\\Chromium\\Application\\chrome.exe"},
      {L"ProgramW6432", L"\\Chromium\\Application\\chrome.exe"},
      {L"ProgramFiles", L"\\Chromium\\Application\\chrome.exe"},
  };
  std::vector<std::wstring> tried;
  for (const auto& folder : kFolders) {
    const std::wstring base = EnvironmentVariable(folder.variable);
    if (base.empty())
      continue;
    const std::wstring path = base + folder.tail;
    bool again = false;
    for (const auto& earlier : tried)
      again = again || SamePath(earlier, path);
    if (again)
      continue;
    tried.push_back(path);
    found.looked.push_back(Utf8(path));
    if (take(path, "the usual install folder"))
      return found;
  }
  return found;
}

// Takes the digits right after the first slash: Name/120.0.1 gives 120. Without a slash, or with
// no digit after it, the result is 0.
int BrowserMajorVersion(const std::string& product) {
  const size_t slash = product.find('/');
  if (slash == std::string::npos)
    return 0;
  int major = 0;
  size_t i = slash + 1;
  for (; i < product.size() && product[i] >= '0' && product[i] <= '9'; ++i) {
    // Checked before each further digit, so |major| is at most 100000 when multiplied and cannot
    // overflow an int.
    if (major > 100000)
      return 0;
    major = major * 10 + (product[i] - '0');
  }
  return i == slash + 1 ? 0 : major;
}

}  // namespace dzengine
