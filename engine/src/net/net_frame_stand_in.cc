/*
 * Provides a fixed CefFrame that answers identity questions from the values it was built with, so
 * a request can be reported before a real frame exists. MakeStandInFrame is the way in; the class
 * stays private to this namespace. Its members are const and it never asks the browser anything,
 * so a later change of the real frame does not show here.
 */
#include "src/net/net_frame_stand_in.h"

#include "src/base/engine_log.h"

namespace dzengine {
namespace {

class StandInFrame : public CefFrame {
 public:
  StandInFrame(CefRefPtr<CefBrowser> browser,
               int64_t identifier,
               bool is_main,
               const CefString& url)
      : browser_(std::move(browser)), identifier_(identifier), is_main_(is_main), url_(url) {}

  // CefFrame methods:
  bool IsValid() override { return true; }
  // May be false while GetParent still returns null, so a null parent does not prove a main frame
  // here.
  bool IsMain() override { return is_main_; }
  bool IsFocused() override { return false; }
  CefString GetName() override { return CefString(); }
  int64_t GetIdentifier() override { return identifier_; }
  CefRefPtr<CefFrame> GetParent() override { return nullptr; }
  CefString GetURL() override { return url_; }
  CefRefPtr<CefBrowser> GetBrowser() override { return browser_; }
  // The URL is dropped, not queued for the real frame; the same goes for the script and the
  // message below.
  void LoadURL(const CefString& url) override {
    LogDebug("net: LoadURL on a frame that is not loaded yet is ignored");
  }
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override {
    LogDebug("net: ExecuteJavaScript on a frame that is not loaded yet is ignored");
  }
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override {
    LogDebug("net: SendProcessMessage to a frame that is not loaded yet is ignored");
  }

 private:
  const CefRefPtr<CefBrowser> browser_;
  const int64_t identifier_;
  const bool is_main_;
  const CefString url_;

  IMPLEMENT_REFCOUNTING(StandInFrame);
};

}  // namespace

CefRefPtr<CefFrame> MakeStandInFrame(CefRefPtr<CefBrowser> browser,
                                     int64_t identifier,
                                     bool is_main,
                                     const CefString& url) {
  return new StandInFrame(std::move(browser), identifier, is_main, url);
}

}  // namespace dzengine
