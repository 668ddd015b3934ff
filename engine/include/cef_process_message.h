// Named messages between the browser side and the render side of a page.
#pragma once

#include "include/cef_base.h"
#include "include/cef_values.h"

enum cef_process_id_t {
  PID_BROWSER = 0,
  PID_RENDERER,
};
using CefProcessId = cef_process_id_t;

class CefProcessMessage : public virtual CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);

  virtual bool IsValid() = 0;
  virtual bool IsReadOnly() = 0;
  virtual CefRefPtr<CefProcessMessage> Copy() = 0;
  virtual CefString GetName() = 0;
  virtual CefRefPtr<CefListValue> GetArgumentList() = 0;
};
