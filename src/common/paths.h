// Directories of the library and of the host program, and directory creation.
#pragma once

#include <string>

// Directory of the file this code was loaded from (the DLL), without a trailing separator.
std::wstring ModuleDirectory();

// Drive and directory of the host executable (the process's main module), with its trailing
// separator.
std::wstring ExeDirectory();

// ExeDirectory() followed by "config.ini".
std::wstring ConfigFilePath();

// Creates |dir| and every missing ancestor. Returns true when |dir| exists as a directory
// afterwards (also when it existed already). On failure |error_text|, when given, receives the
// failure's text.
bool CreateDirectories(const std::wstring& dir, std::wstring* error_text);

// |path| with everything from its last '\' or '/' on removed; the whole path when it holds no
// separator after its first character.
std::wstring StripLastPathComponent(const std::wstring& path);

// Drive and directory part of |path|: everything up to and including its last '\' or '/', or
// just the drive ("C:") when there is no separator.
std::wstring DriveAndDirectory(const std::wstring& path);
