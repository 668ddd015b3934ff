// The engine settings made from the initialisation record and config.ini.
#pragma once

#include "DoZurEzu.h"
#include "include/cef_app.h"

namespace dz {

// Copies the host's record (null: all defaults) into `out`: only its first `size` bytes are
// read and the rest stays zero. False, leaving `out` untouched, for a size beyond the record.
bool CopyInitRecord(const BrowserInitInfo* info, BrowserInitInfo* out);

// Fills the empty fields of `record` with their defaults (cache path, locale, languages,
// remote debugging port).
void ApplyRecordDefaults(BrowserInitInfo& record);

// Builds the settings from a record (defaulted in place). Does not set no_sandbox or
// multi_threaded_message_loop. The remote debugging port is set only when developer mode asks
// for the record's port and config.ini confirms it (remote_debugging.h).
CefSettings BuildCefSettings(BrowserInitInfo& record);

// The engine's keys of config.ini ([Engine]: ChromiumPath, SearchWindowsBrowser, StartTimeoutMs)
// into the settings that choose the Chromium the engine starts: browser_subprocess_path is the
// configured ChromiumPath (empty when none is configured: the engine then looks for one).
void ApplyEngineConfig(CefSettings& settings);

}  // namespace dz
