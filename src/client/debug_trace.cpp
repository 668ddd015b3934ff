#include "client/debug_trace.h"

#include <windows.h>

#include <cstdio>

namespace dz {

namespace debugtrace {

// "\xA3\xAC" is the full-width comma in GBK; the literals are split after it so that the next
// character is not read as part of the escape.
const char kHandlerReceivedNotify[] =
    "[RuzOderiro] pid : %ld,tid : %ld\xA3\xAC"
    "cef handler recv processmesage\xA3\xAC"
    "CefClientHandler::OnProcessMessageReceived\n";
const char kInstanceReceivedNotify[] =
    "[RuzOderiro] pid : %ld,tid : %ld\xA3\xAC"
    "cef handler recv processmesage\xA3\xAC"
    "BrowserInstance::OnProcessMessageReceived\n";
const char kSendToHost[] =
    "[RuzOderiro] pid : %ld,tid : %ld\xA3\xAC"
    "send to cefbrowser\n";

void WriteWithIds(const char* format) {
  char buffer[1024] = {};
  std::snprintf(buffer, sizeof(buffer), format, static_cast<long>(GetCurrentProcessId()),
                static_cast<long>(GetCurrentThreadId()));
  OutputDebugStringA(buffer);
}

}  // namespace debugtrace

}  // namespace dz
