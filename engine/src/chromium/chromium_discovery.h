// Finding the installed Edge, Chrome or Chromium on Windows when none was configured, and the
// program a bare name in the configuration stands for.
#pragma once

#include <string>
#include <vector>

namespace dzengine {

struct FoundBrowser {
  std::wstring path;                // the program; empty when none was found
  std::string source;               // where it was found, for the log
  std::vector<std::string> looked;  // every place tried, in order
};

// Looks, in this order, at the App Paths registry entries of msedge.exe, chrome.exe and
// chromium.exe for the current user, then for the machine (its 64-bit and 32-bit views), then at
// the usual install folders of Edge, Chrome and Chromium. An entry counts only when its program
// exists. Reads the registry and the file system only: it returns at once.
FoundBrowser FindInstalledWindowsBrowser();

// True when |configured| names a program without a directory ("msedge.exe", "chrome").
bool IsBareProgramName(const std::wstring& configured);

// The program a bare |name| stands for, found the way a program is started by its name - but
// never in the current directory: the App Paths entry of the name for the current user, then
// for the machine (its 64-bit and 32-bit views), then the directories of PATH in their order
// (relative ones are skipped). A name without an extension is also tried with ".exe". An entry
// counts only when its program exists. |path| is empty when the name is found nowhere; |looked|
// lists every place tried.
FoundBrowser FindProgramByName(const std::wstring& name);

// The major version in a Browser.getVersion product ("Chrome/120.0.6099.71",
// "HeadlessEdg/121.0.2277.83"): the number after the first '/'. 0 when there is none.
int BrowserMajorVersion(const std::string& product);

// The oldest major version of Chrome, Edge or Chromium the engine is written for.
constexpr int kOldestSupportedBrowserMajor = 112;

}  // namespace dzengine
