// Finding the installed Edge, Chrome or Chromium on Windows when none was configured.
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

// The major version in a Browser.getVersion product ("Chrome/120.0.6099.71",
// "HeadlessEdg/121.0.2277.83"): the number after the first '/'. 0 when there is none.
int BrowserMajorVersion(const std::string& product);

// The oldest major version of Chrome, Edge or Chromium the engine is written for.
constexpr int kOldestSupportedBrowserMajor = 112;

}  // namespace dzengine
