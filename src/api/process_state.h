// Process-wide state of the export layer: the manager and the settings made before start-up.
#pragma once

#include "include/cef_base.h"

namespace dz {

class BrowserManager;

namespace process_state {

// The manager the exports use; null before initialisation. Safe from any thread.
CefRefPtr<BrowserManager> Manager();
// Makes `manager` the process's manager, releasing any previous one. A second reference is
// kept for the life of the process so the manager outlives every export call.
void SetManager(CefRefPtr<BrowserManager> manager);

void SetHighDpiEnabled(bool enabled);
bool HighDpiEnabled();
void SetMainDpi(int dpi);
int MainDpi();
void SetContextMenuForced(bool forced);
bool ContextMenuForced();

}  // namespace process_state

}  // namespace dz
