// The answer to an authentication challenge.
#pragma once

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  virtual void Cancel() = 0;
};
