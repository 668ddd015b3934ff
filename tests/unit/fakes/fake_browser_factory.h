// Test double of CefBrowserHost::CreateBrowser: records each request and lets the test complete
// the creation (and the closing) as the engine would, on the fake UI thread.
#pragma once

#include <windows.h>

#include <vector>

#include "fake_browser.h"
#include "include/cef_browser.h"
#include "include/cef_client.h"
#include "include/cef_request_context.h"

namespace fakes {

struct CreateCall {
  CefWindowInfo window_info;
  CefRefPtr<CefClient> client;
  std::wstring url;
  CefBrowserSettings settings;
  CefRefPtr<CefDictionaryValue> extra_info;
  CefRefPtr<CefRequestContext> request_context;
  DWORD thread_id = 0;
};

std::vector<CreateCall> CreateCalls();
void ClearCreateCalls();

// On the fake UI thread: creates the browser window as the request asked (class, style, parent,
// rectangle), a FakeBrowser for it, and calls the client's OnAfterCreated. Null on failure.
CefRefPtr<FakeBrowser> CompleteCreation(const CreateCall& call);

// On the fake UI thread: DoClose, destroys the browser window, OnBeforeClose.
void CloseBrowserNow(CefRefPtr<FakeBrowser> browser, CefRefPtr<CefClient> client);

}  // namespace fakes
