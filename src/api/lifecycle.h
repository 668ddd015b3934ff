// Starting and stopping the library for the whole process.
#pragma once

#include "DoZurEzu.h"

namespace dz {

// Browser_Initialize2: copies the record, creates the manager, starts the engine (or runs the
// sub-process logic) and installs the SetWindowPos hook.
bool InitializeLibrary(bool as_sub_process, const BrowserInitInfo* info);

// Browser_Shutdown: removes the hook, closes every browser, waits, stops the engine.
void ShutdownLibrary();

}  // namespace dz
