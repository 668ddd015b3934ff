// Attaches the library's log file and debugger output to the default logger.
#pragma once

#include <string>

// InitLoggingIn(ExeDirectory()).
void InitLogging();

// Reads [Log] Level from |exe_dir| + "config.ini" (default 4: logging off), creates
// |exe_dir| + "\log\dozurezu\" and, unless the level is 4, attaches a rolling file
// "DoZurEzu.log" there and the debugger output to Logger::get("") at that level.
// |exe_dir| ends in a separator. Appenders attached by an earlier call are detached first, so a
// repeated call never writes a line twice. Never raises; on failure logging stays off.
void InitLoggingIn(const std::wstring& exe_dir);
