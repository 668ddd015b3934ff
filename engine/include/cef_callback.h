// Generic continuation callbacks.
#pragma once

#include "include/cef_base.h"

// Reference-counted interfaces through which pending work is resumed or cancelled, or its
// completion reported.
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefCompletionCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete() = 0;
};
