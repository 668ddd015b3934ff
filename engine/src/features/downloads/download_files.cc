/*
 * Works out the paths a download passes through and moves the finished file from the staging
 * directory to its target. The staging directory has two names, one for Chromium and one for this
 * process, because a Linux Chromium sees it under a Unix path; both are empty while no directory
 * is known, and callers must check for that. A target comes from the client's path, the default
 * folder or the save dialog. Nothing is kept between calls.
 */
#include "src/features/downloads/download_files.h"

#include <commdlg.h>
#include <shlobj.h>

#include <fmt/format.h>

#include <vector>

#include "include/internal/cef_string.h"
#include "src/chromium/engine_context.h"
#include "src/platform/win32_proc.h"

namespace dzengine {
namespace {

// Cuts at the last separator of either kind: "C:\a\b.txt" gives "C:\a", and a bare name gives an
// empty string.
std::wstring ParentOf(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Accepts "C:\x", "C:/x" and "\\server\share". The size checks come first, so short strings are
// not indexed past their end.
bool IsAbsoluteWindowsPath(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
         (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\');
}

std::string LastErrorText(DWORD code) {
  return fmt::format("Windows error {}", code);
}

}  // namespace

std::wstring DownloadStagingDirectory() {
  const ChromiumInfo info = GetChromiumInfo();
  if (info.directory.empty())
    return std::wstring();
  // A Linux Chromium names it with a Unix path, a Windows one with a Windows path.
  return info.directory + (info.directory[0] == L'/' ? L"/" : L"\\") + L"downloads";
}

std::wstring LocalDownloadStagingDirectory() {
  const ChromiumInfo info = GetChromiumInfo();
  if (info.windows_directory.empty())
    return std::wstring();
  return info.windows_directory + L"\\downloads";
}

std::wstring StagedDownloadPath(const std::string& guid) {
  const std::wstring directory = LocalDownloadStagingDirectory();
  if (directory.empty())
    return std::wstring();
  return directory + L"\\" + cef_string_util::Utf8ToWide(guid);
}

std::wstring SanitizeFileName(const std::wstring& name) {
  std::wstring out;
  for (wchar_t c : name) {
    // The control character test must stay first: wcschr also finds the terminating null, so it
    // would match a zero character. "a/b:c?.txt" becomes "a_b_c_.txt".
    if (c < 32 || wcschr(L"<>:\"/\\|?*", c))
      out.push_back(L'_');
    else
      out.push_back(c);
  }
  // Windows drops trailing dots and spaces from file names, so the file would otherwise not have
  // the name reported for it. A name such as "..." ends up empty here and becomes "download".
  while (!out.empty() && (out.back() == L'.' || out.back() == L' '))
    out.pop_back();
  size_t start = 0;
  while (start < out.size() && out[start] == L' ')
    ++start;
  out.erase(0, start);
  return out.empty() ? std::wstring(L"download") : out;
}

std::wstring DefaultDownloadPath(const std::wstring& suggested_name) {
  wchar_t profile[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", profile, MAX_PATH);
  // The call returns 0 when the variable is missing and the needed size when the buffer is too
  // small, so only a length between those is a real value. Otherwise the path starts at the
  // current directory.
  std::wstring directory = length > 0 && length < MAX_PATH ? std::wstring(profile) : L".";
  return directory + L"\\Downloads\\" + SanitizeFileName(suggested_name);
}

std::wstring ResolveDownloadPath(const std::wstring& path, const std::wstring& suggested_name) {
  if (path.empty())
    return DefaultDownloadPath(suggested_name);
  if (IsAbsoluteWindowsPath(path))
    return path;
  // The "x" is only a placeholder that ParentOf cuts off again, leaving the Downloads folder.
  // "sub\a.zip" thus becomes "...\Downloads\sub\a.zip".
  return ParentOf(DefaultDownloadPath(L"x")) + L"\\" + path;
}

bool ShowDownloadSaveDialog(HWND owner, const std::wstring& proposed, std::wstring* chosen) {
  using GetSaveFileNameFn = BOOL(WINAPI*)(LPOPENFILENAMEW);
  HMODULE comdlg = LoadLibraryW(L"comdlg32.dll");
  auto get_save_file_name = GetProc<GetSaveFileNameFn>(comdlg, "GetSaveFileNameW");
  if (!get_save_file_name) {
    if (comdlg)
      FreeLibrary(comdlg);
    return false;
  }
  // Serves as input and output: it holds the proposed name and receives the full path, so it is
  // made far larger than MAX_PATH.
  std::vector<wchar_t> buffer(32768, L'\0');
  const size_t slash = proposed.find_last_of(L"\\/");
  const std::wstring name = slash == std::wstring::npos ? proposed : proposed.substr(slash + 1);
  const std::wstring directory = slash == std::wstring::npos ? std::wstring() : ParentOf(proposed);
  // std::wstring::copy writes no terminator. The limit of size minus one keeps the last zero of
  // the buffer in place.
  name.copy(buffer.data(), std::min(name.size(), buffer.size() - 1));
  OPENFILENAMEW dialog = {};
  dialog.lStructSize = sizeof(dialog);
  // The owner may have been destroyed while the dialog waited for its turn; the dialog then opens
  // without one.
  dialog.hwndOwner = owner && IsWindow(owner) ? owner : nullptr;
  dialog.lpstrFilter = L"All files\0*.*\0";
  dialog.lpstrFile = buffer.data();
  dialog.nMaxFile = static_cast<DWORD>(buffer.size());
  dialog.lpstrInitialDir = directory.empty() ? nullptr : directory.c_str();
  // The overwrite prompt matters because MoveDownloadedFile replaces an existing target without
  // asking.
  dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
  const bool saved = get_save_file_name(&dialog) != 0;
  FreeLibrary(comdlg);
  if (saved && chosen)
    *chosen = buffer.data();
  return saved;
}

bool MoveDownloadedFile(const std::wstring& from, const std::wstring& to, std::string* error) {
  const std::wstring parent = ParentOf(to);
  if (!parent.empty() && GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES) {
    const int made = SHCreateDirectoryExW(nullptr, parent.c_str(), nullptr);
    // "Already exists" counts as success, since someone else may have made the folder after the
    // check above.
    if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) {
      if (error)
        *error = fmt::format("the folder could not be made ({})", LastErrorText(made));
      return false;
    }
  }
  // MOVEFILE_COPY_ALLOWED lets the target be on another volume, where the move becomes a copy and
  // a delete. Write-through makes the call wait until the file is on disk, so success is not
  // reported early.
  if (!MoveFileExW(from.c_str(), to.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    if (error)
      *error = LastErrorText(GetLastError());
    return false;
  }
  return true;
}

}  // namespace dzengine
