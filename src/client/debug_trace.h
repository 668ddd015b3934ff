// Diagnostics that go only to the debugger output, never to the log.
#pragma once

namespace dz {

namespace debugtrace {

// Formats `format` (a printf format with two %ld: the process id, then the thread id) into a
// zero-filled 1024-byte buffer and writes it with OutputDebugStringA. The texts of this library
// are stored in the GBK code page, so their full-width commas are the bytes A3 AC.
void WriteWithIds(const char* format);

// The trace lines written by more than one place.
// "[RuzOderiro] pid : %ld,tid : %ld，cef handler recv processmesage，CefClientHandler::..."
extern const char kHandlerReceivedNotify[];
// "[RuzOderiro] pid : %ld,tid : %ld，cef handler recv processmesage，BrowserInstance::..."
extern const char kInstanceReceivedNotify[];
// "[RuzOderiro] pid : %ld,tid : %ld，send to cefbrowser"
extern const char kSendToHost[];

}  // namespace debugtrace

}  // namespace dz
