// Resource handlers and scheme factories for the network tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "include/cef_resource_handler.h"
#include "include/cef_scheme.h"
#include "include/cef_task.h"
#include "src/net/net_request_impl.h"

namespace nettest {

// FNV-1a over the bytes, as the page computes it in PageHashScript.
inline uint32_t Fnv1a(const std::string& data) {
  // The offset basis here and the prime 0x01000193 are the standard 32-bit FNV-1a constants, and
  // PageHashScript has the same two; change one side alone and equal bodies give different hashes.
  // Empty data returns the basis, 2166136261.
  uint32_t h = 0x811c9dc5u;
  for (unsigned char c : data) {
    h ^= c;
    // Unsigned overflow wraps modulo 2^32. The script gets the same number with Math.imul, whose
    // signed result >>> 0 turns back into an unsigned one.
    h *= 0x01000193u;
  }
  return h;
}

// Page script: fetches |url| and gives [status, byte length, FNV-1a of the body, content type].
inline std::string PageHashScript(const std::string& url) {
  // The URL goes into a single-quoted script string unescaped, so it must hold no quote or
  // backslash. The result is a promise, which TestPage::Evaluate awaits.
  return "fetch('" + url +
         "').then(async r => { const a = new Uint8Array(await r.arrayBuffer()); "
         "let h = 0x811c9dc5; for (let i = 0; i < a.length; i++) { h ^= a[i]; "
         "h = Math.imul(h, 0x01000193) >>> 0; } "
         "return [r.status, a.length, h, r.headers.get('content-type') || '']; })";
}

inline std::string TestPattern(size_t size) {
  std::string out(size, '\0');
  // A fixed seed makes the bytes depend on the index alone: the same size gives the same data, and
  // a shorter pattern is the start of a longer one.
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, since the lowest bits of such a generator repeat after a few steps.
    out[i] = static_cast<char>(x >> 16);
  }
  return out;
}

// A 2x3 red PNG.
inline std::string TinyPng() {
  static const unsigned char kPng[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
      0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x06, 0x00, 0x00, 0x00, 0xb9,
      0xea, 0xde, 0x81, 0x00, 0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8,
      0xcf, 0xc0, 0xf0, 0x1f, 0x84, 0x19, 0x30, 0x18, 0x00, 0xa1, 0x79, 0x0b, 0xf5, 0x4d, 0xc4,
      0x9a, 0x07, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // The length is passed because the data holds zero bytes, at which a string built from the
  // pointer alone would end.
  return std::string(reinterpret_cast<const char*>(kPng), sizeof(kPng));
}

// What a handler saw of its request.
struct SeenRequest {
  std::string url;
  std::string method;
  std::string body;
  size_t elements = 0;
  bool read_only = false;
  bool on_io = false;
};

// Serves a fixed answer the way the library's handlers do (ProcessRequest, ReadResponse), or
// with Open and Read when |modern| is set.
class BufferHandler : public CefResourceHandler {
 public:
  BufferHandler(int status, std::string mime, std::string body, bool modern = false)
      : status_(status), mime_(std::move(mime)), body_(std::move(body)), modern_(modern) {}

  std::vector<std::pair<std::string, std::string>> headers;
  bool never_continue = false;
  std::function<void(const SeenRequest&)> on_request;
  // One count for all handlers of the process, so a test has to compare with the value it read
  // beforehand.
  static std::atomic<int>& cancels() {
    static std::atomic<int> count{0};
    return count;
  }

  bool Open(CefRefPtr<CefRequest> request,
            bool& handle_request,
            CefRefPtr<CefCallback> callback) override {
    // The base class declines here, which makes CEF call ProcessRequest instead. Returning before
    // Note keeps the request from being noted twice.
    if (!modern_)
      return CefResourceHandler::Open(request, handle_request, callback);
    Note(request);
    handle_request = true;
    return true;
  }
  bool ProcessRequest(CefRefPtr<CefRequest> request, CefRefPtr<CefCallback> callback) override {
    Note(request);
    if (never_continue) {
      // Returning true without Continue leaves the request pending; the reference is held until
      // Cancel so that the callback is not released early.
      kept_ = callback;
      return true;
    }
    callback->Continue();
    return true;
  }
  void GetResponseHeaders(CefRefPtr<CefResponse> response,
                          int64_t& response_length,
                          CefString& redirectUrl) override {
    response->SetStatus(status_);
    response->SetMimeType(mime_);
    CefResponse::HeaderMap map;
    // SetHeaderMap replaces the whole map, so the present headers are read first and the extra
    // ones join them.
    response->GetHeaderMap(map);
    for (const auto& header : headers)
      map.emplace(header.first, header.second);
    response->SetHeaderMap(map);
    response_length = static_cast<int64_t>(body_.size());
    offset_ = 0;
  }
  bool Read(void* data_out,
            int bytes_to_read,
            int& bytes_read,
            CefRefPtr<CefResourceReadCallback> callback) override {
    if (!modern_)
      return CefResourceHandler::Read(data_out, bytes_to_read, bytes_read, callback);
    bytes_read = Take(data_out, bytes_to_read);
    // Zero bytes and false end the response; an empty body ends this way at the first call.
    return bytes_read > 0;
  }
  bool ReadResponse(void* data_out,
                    int bytes_to_read,
                    int& bytes_read,
                    CefRefPtr<CefCallback> callback) override {
    // Checked before Take, so a true return carries at least one byte as long as the buffer has
    // room.
    if (offset_ >= body_.size())
      return false;
    bytes_read = Take(data_out, bytes_to_read);
    return true;
  }
  void Cancel() override {
    ++cancels();
    kept_ = nullptr;
  }

 private:
  void Note(CefRefPtr<CefRequest> request) {
    if (!on_request)
      return;
    SeenRequest seen;
    seen.url = request->GetURL().ToString();
    seen.method = request->GetMethod().ToString();
    seen.read_only = request->IsReadOnly();
    seen.on_io = CefCurrentlyOn(TID_IO);
    if (CefRefPtr<CefPostData> data = request->GetPostData()) {
      seen.elements = data->GetElementCount();
      seen.body = dzengine::PostDataBytes(data);
    }
    on_request(seen);
  }
  int Take(void* data_out, int bytes_to_read) {
    // Copies what fits and moves on: a body of 10 bytes read 4 at a time gives 4, 4, 2 and then 0.
    // offset_ never passes the body's size, so the subtraction cannot wrap; bytes_to_read must not
    // be negative.
    const size_t n = std::min(static_cast<size_t>(bytes_to_read), body_.size() - offset_);
    memcpy(data_out, body_.data() + offset_, n);
    offset_ += n;
    return static_cast<int>(n);
  }

  const int status_;
  const std::string mime_;
  const std::string body_;
  const bool modern_;
  size_t offset_ = 0;
  CefRefPtr<CefCallback> kept_;

  IMPLEMENT_REFCOUNTING(BufferHandler);
};

// A factory whose handlers answer with |tag| and the request URL; notes every Create.
class TaggedFactory : public CefSchemeHandlerFactory {
 public:
  explicit TaggedFactory(std::string tag) : tag_(std::move(tag)) {}

  struct Created {
    std::string url;
    std::string scheme;
    bool has_browser = false;
    bool has_frame = false;
    bool on_io = false;
    std::string method;
    std::string body;
  };
  // Every Create but those for the page's icon, which Chromium asks for by itself.
  std::vector<Created> created() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Created> out;
    for (const auto& c : created_) {
      if (c.url.find("/favicon.ico") == std::string::npos)
        out.push_back(c);
    }
    return out;
  }

  CefRefPtr<CefResourceHandler> Create(CefRefPtr<CefBrowser> browser,
                                       CefRefPtr<CefFrame> frame,
                                       const CefString& scheme_name,
                                       CefRefPtr<CefRequest> request) override {
    Created created;
    created.url = request->GetURL().ToString();
    created.scheme = scheme_name.ToString();
    created.has_browser = browser != nullptr;
    created.has_frame = frame != nullptr;
    created.on_io = CefCurrentlyOn(TID_IO);
    created.method = request->GetMethod().ToString();
    created.body = dzengine::PostDataBytes(request->GetPostData());
    {
      // Create may run while a test reads created() on its own thread; the lock covers just the
      // push.
      std::lock_guard<std::mutex> lock(mutex_);
      created_.push_back(created);
    }
    const std::string url = created.url;
    // Matches anywhere in the URL, a query included, and such an answer has neither the tag nor
    // the extra header.
    if (url.find(".png") != std::string::npos)
      return new BufferHandler(200, "image/png", TinyPng());
    CefRefPtr<BufferHandler> handler =
        new BufferHandler(200, "text/html",
                          "<html><body><p id='tag'>" + tag_ + "</p><p id='url'>" + url +
                              "</p><p id='body'>" + created.body + "</p></body></html>");
    // Lets scripts from pages of other origins read the answer through fetch.
    handler->headers.emplace_back("Access-Control-Allow-Origin", "*");
    return handler.get();
  }

 private:
  const std::string tag_;
  std::mutex mutex_;
  std::vector<Created> created_;

  IMPLEMENT_REFCOUNTING(TaggedFactory);
};

}  // namespace nettest
