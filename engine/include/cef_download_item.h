// A download in progress.
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

// Read-only view of a download's state, progress and names; cancelling, pausing and resuming go
// through the separate callback object that the download handler receives with it.
class CefDownloadItem : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsInProgress() = 0;
  virtual bool IsComplete() = 0;
  virtual bool IsCanceled() = 0;
  virtual int64_t GetReceivedBytes() = 0;
  virtual int64_t GetTotalBytes() = 0;
  virtual uint32_t GetId() = 0;
  virtual CefString GetURL() = 0;
  virtual CefString GetFullPath() = 0;
  virtual CefString GetSuggestedFileName() = 0;
  virtual CefString GetMimeType() = 0;
};
