// Where downloads go on disk: the private directory Chromium saves into, the default target,
// the native save dialog and the move of a finished file to its target.
#pragma once

#include <windows.h>

#include <string>

namespace dzengine {

// The directory Chromium saves downloads into, each under its guid, as Chromium names it:
// inside Chromium's private directory, so that leftovers go with it. Empty when the engine is
// not running.
std::wstring DownloadStagingDirectory();
// The same directory as this process names it.
std::wstring LocalDownloadStagingDirectory();
// The Windows path of a staged download.
std::wstring StagedDownloadPath(const std::string& guid);

// |name| fit for a file name: path separators, reserved characters and trailing dots or
// spaces replaced; "download" when nothing is left.
std::wstring SanitizeFileName(const std::wstring& name);
// %USERPROFILE%\Downloads\<name>.
std::wstring DefaultDownloadPath(const std::wstring& suggested_name);
// |path| as given when absolute (drive or UNC), else inside the Downloads folder.
std::wstring ResolveDownloadPath(const std::wstring& path, const std::wstring& suggested_name);

// The native save dialog, proposing |proposed|. True with |chosen| set when the user saved.
bool ShowDownloadSaveDialog(HWND owner, const std::wstring& proposed, std::wstring* chosen);

// Moves |from| to |to| (replacing it; creating its directory). False with |error| set.
bool MoveDownloadedFile(const std::wstring& from, const std::wstring& to, std::string* error);

}  // namespace dzengine
