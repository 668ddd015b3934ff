// CefDownloadItem: a snapshot of one download, valid for the callback it is handed to.
#pragma once

#include "include/cef_download_item.h"

namespace dzengine {

// The values of one download at one moment. The manager fills a new one for each handler call,
// with exactly one of the three flags at the end set.
struct DownloadState {
  uint32_t id = 0;
  CefString url;
  CefString suggested_name;
  CefString mime_type;
  CefString full_path;      // the target, once chosen
  int64_t total_bytes = 0;  // 0 when unknown
  int64_t received_bytes = 0;
  bool in_progress = true;
  bool complete = false;
  bool canceled = false;
};

// Answers each getter from its own copy, so it stays readable after the manager has forgotten the
// download.
class DownloadItemImpl : public CefDownloadItem {
 public:
  explicit DownloadItemImpl(DownloadState state) : state_(std::move(state)) {}

  // CefDownloadItem methods:
  bool IsValid() override { return true; }
  bool IsInProgress() override { return state_.in_progress; }
  bool IsComplete() override { return state_.complete; }
  bool IsCanceled() override { return state_.canceled; }
  int64_t GetReceivedBytes() override { return state_.received_bytes; }
  int64_t GetTotalBytes() override { return state_.total_bytes; }
  uint32_t GetId() override { return state_.id; }
  CefString GetURL() override { return state_.url; }
  CefString GetFullPath() override { return state_.full_path; }
  CefString GetSuggestedFileName() override { return state_.suggested_name; }
  CefString GetMimeType() override { return state_.mime_type; }

 private:
  // Fixed at construction: a handler that keeps the item sees its old numbers, and progress comes
  // only with the next item.
  const DownloadState state_;

  IMPLEMENT_REFCOUNTING(DownloadItemImpl);
};

}  // namespace dzengine
