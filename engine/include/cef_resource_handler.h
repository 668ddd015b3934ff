// Serves one request from the host instead of the network. IO thread.
#pragma once

#include <cstdint>

#include "include/cef_base.h"
#include "include/cef_callback.h"
#include "include/cef_request.h"
#include "include/cef_response.h"

// Continuation of an Open/Skip that finishes later.
class CefResourceSkipCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int64_t bytes_skipped) = 0;
};

class CefResourceReadCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue(int bytes_read) = 0;
};

class CefResourceHandler : public virtual CefBaseRefCounted {
 public:
  // Return true and set handle_request to decide now (true: handle it, false: cancel it), or
  // return true with handle_request false and call callback->Continue later. Returning false
  // falls back to ProcessRequest.
  virtual bool Open(CefRefPtr<CefRequest> request,
                    bool& handle_request,
                    CefRefPtr<CefCallback> callback) {
    handle_request = false;
    return false;
  }
  // Return true and call callback->Continue() once the headers are known (or Cancel()).
  virtual bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) {
    return false;
  }
  // Fill `response`; set response_length (-1 unknown) or redirectUrl.
  virtual void GetResponseHeaders(CefRefPtr<CefResponse> response,
                                  int64_t& response_length,
                                  CefString& redirectUrl) = 0;
  virtual bool Skip(int64_t bytes_to_skip,
                    int64_t& bytes_skipped,
                    CefRefPtr<CefResourceSkipCallback> callback) {
    bytes_skipped = -2;
    return false;
  }
  // Return true with bytes_read > 0 for data, false with bytes_read 0 at the end; -1 falls back
  // to ReadResponse.
  virtual bool Read(void* data_out,
                    int bytes_to_read,
                    int& bytes_read,
                    CefRefPtr<CefResourceReadCallback> callback) {
    bytes_read = -1;
    return false;
  }
  // Return true with bytes_read > 0 for data; false at the end of the body.
  virtual bool ReadResponse(void* data_out,
                            int bytes_to_read,
                            int& bytes_read,
                            CefRefPtr<CefCallback> callback) {
    bytes_read = 0;
    return false;
  }
  virtual void Cancel() = 0;
};
