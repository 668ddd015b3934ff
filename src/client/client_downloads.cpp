// ClientHandler: downloads, saved through the engine's save dialog, which opens in the
// user's Downloads folder with the suggested name.
#include "client/client_handler.h"
#include "threading/thread_checks.h"

namespace dz {

namespace {

constexpr DWORD kProfileUnits = 260;

// The user's profile folder, or empty when the variable is missing or does not fit.
std::wstring UserProfile() {
  wchar_t buffer[kProfileUnits] = {};
  const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", buffer, kProfileUnits);
  if (length == 0 || length >= kProfileUnits)
    return std::wstring();
  return std::wstring(buffer, length);
}

// Only the name: a suggestion must not lead the dialog out of the Downloads folder.
std::wstring FileNameOnly(const std::wstring& suggested_name) {
  const size_t separator = suggested_name.find_last_of(L"\\/");
  std::wstring name =
      separator == std::wstring::npos ? suggested_name : suggested_name.substr(separator + 1);
  if (name == L"." || name == L"..")
    name.clear();
  return name;
}

}  // namespace

void ClientHandler::OnBeforeDownload(CefRefPtr<CefBrowser> browser,
                                     CefRefPtr<CefDownloadItem> download_item,
                                     const CefString& suggested_name,
                                     CefRefPtr<CefBeforeDownloadCallback> callback) {
  DZ_DCHECK_CURRENTLY_ON(TID_UI);
  if (!callback)
    return;
  const std::wstring path =
      UserProfile() + L"\\Downloads\\" + FileNameOnly(suggested_name.ToWString());
  callback->Continue(path, /*show_dialog=*/true);
}

}  // namespace dz
