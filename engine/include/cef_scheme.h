// Serving a scheme (and optionally one domain) from the host. IO thread.
#pragma once

#include "include/cef_base.h"
#include "include/cef_browser.h"
#include "include/cef_request.h"
#include "include/cef_resource_handler.h"

class CefSchemeRegistrar {
 public:
  virtual ~CefSchemeRegistrar() = default;
  virtual bool AddCustomScheme(const CefString& scheme_name, int options) = 0;
};

class CefSchemeHandlerFactory : public virtual CefBaseRefCounted {
 public:
  // A handler for one request, or null to let it go on. browser and frame may be null for
  // requests that do not come from a browser.
  virtual CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                               CefRefPtr<CefFrame> frame,
                                               const CefString& scheme_name,
                                               CefRefPtr<CefRequest> request) = 0;
};

// Registers `factory` for scheme (and domain, empty for all); replaces an earlier factory for
// the same pair. A null factory removes the pair.
bool CefRegisterSchemeHandlerFactory(const CefString& scheme_name,
                                     const CefString& domain_name,
                                     CefRefPtr<CefSchemeHandlerFactory> factory);
bool CefClearSchemeHandlerFactories();
