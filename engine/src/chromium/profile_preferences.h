// Writing preferences into a user data directory before Chromium starts on it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "src/chromium/background_services.h"

namespace dzengine {

// |overrides| (a JSON object) merged into |current| (a JSON text; empty for a file that does not
// exist yet): objects are merged member by member, every other value of |overrides| replaces
// the one in |current|. False, leaving |merged| alone, when |current| is not empty and not a
// JSON object (Chromium's own file damaged, or something else): it is not overwritten.
bool MergePreferences(const std::string& current,
                      const std::string& overrides,
                      std::string* merged);

// Creates a directory (a path of this process) with its missing parents; true when it exists.
using MakeDirectoryFunction = std::function<bool(const std::wstring& path)>;

// Creates |directory| and its missing parents with this process's file functions (they get the
// system's default access, inherited from their parent on Windows).
bool MakeDirectories(const std::wstring& directory);

// Merges every entry of |preferences| into its file below |user_data_dir| (a path of this
// process), creating the file when missing and its directories with |make_directory|; each file
// is replaced whole (written beside it, then renamed over it). False, with |error| naming the
// first file that could not be written, when one was left as it was; the others are written all
// the same.
bool WriteProfilePreferences(const std::wstring& user_data_dir,
                             const std::vector<ProfilePreferences>& preferences,
                             const MakeDirectoryFunction& make_directory,
                             std::string* error);

}  // namespace dzengine
