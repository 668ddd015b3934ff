// The frames of one browser: CefFrame objects keyed by the engine's frame identifiers and by
// Chromium's DevTools frame ids, with each frame's URL, name, parent and script context.
// Thread safe: the UI thread updates it from page events, any thread reads it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "include/cef_frame.h"

namespace dzengine {

class BrowserImpl;

// A process-wide new frame identifier (1, 2, 3, ...; never reused).
int64_t NextFrameIdentifier();

class FrameImpl : public CefFrame {
 public:
  FrameImpl(CefRefPtr<BrowserImpl> browser,
            int64_t identifier,
            std::string devtools_id,
            bool is_main);

  // CefFrame methods:
  bool IsValid() override;
  bool IsMain() override { return is_main_; }
  bool IsFocused() override;
  CefString GetName() override;
  int64_t GetIdentifier() override { return identifier_; }
  CefRefPtr<CefFrame> GetParent() override;
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code,
                         const CefString& script_url,
                         int start_line) override;
  void SendProcessMessage(CefProcessId target_process,
                          CefRefPtr<CefProcessMessage> message) override;

  // The browser core's side (any thread).
  const std::string& devtools_id() const { return devtools_id_; }
  std::string url() const;
  void set_url(const std::string& url);
  void set_name(const std::string& name);
  int64_t parent_identifier() const;
  void set_parent_identifier(int64_t parent);
  // The frame is gone (detached, or its browser closed).
  void Invalidate();

 private:
  const int64_t identifier_;
  const std::string devtools_id_;
  const bool is_main_;
  mutable std::mutex mutex_;  // guards everything below
  CefRefPtr<BrowserImpl> browser_;
  std::string url_;
  std::string name_;
  int64_t parent_ = 0;
  bool valid_ = true;

  IMPLEMENT_REFCOUNTING(FrameImpl);
};

class FrameTable {
 public:
  FrameTable() = default;
  FrameTable(const FrameTable&) = delete;
  FrameTable& operator=(const FrameTable&) = delete;

  // The main frame (null before the browser is attached).
  CefRefPtr<FrameImpl> main() const;
  // Creates the main frame for DevTools id |devtools_id| once.
  CefRefPtr<FrameImpl> SetMain(CefRefPtr<BrowserImpl> browser, const std::string& devtools_id);

  CefRefPtr<FrameImpl> Find(int64_t identifier) const;
  CefRefPtr<FrameImpl> FindByDevToolsId(const std::string& devtools_id) const;
  // The frame of |devtools_id|, created as a sub frame of |parent_devtools_id| (the main frame
  // when empty or unknown) when it is new. Null for an empty id or a closed table.
  CefRefPtr<FrameImpl> GetOrCreate(CefRefPtr<BrowserImpl> browser,
                                   const std::string& devtools_id,
                                   const std::string& parent_devtools_id);
  // Removes (and invalidates) a sub frame and the frames below it; returns their DevTools ids.
  std::vector<std::string> Remove(const std::string& devtools_id);
  // The same for the frames below a frame only (its document was replaced); returns their ids.
  std::vector<std::string> RemoveChildren(const std::string& devtools_id);

  std::vector<int64_t> Identifiers() const;
  size_t Count() const;

  // Script contexts: the default context of each frame (Runtime.executionContextCreated), in
  // the session that reported it (context ids are those of the session's render process).
  void SetDefaultContext(const std::string& devtools_id,
                         const std::string& session,
                         int context_id);
  void RemoveContext(const std::string& session, int context_id);
  void ClearContexts(const std::string& session);
  // 0 when the frame has no known context; |session| (may be null) gets the context's session.
  int DefaultContextOf(const std::string& devtools_id, std::string* session = nullptr) const;
  // The DevTools id of the frame whose default context in |session| |context_id| is; empty when
  // it is none (another world, or a document that is gone).
  std::string FrameOfDefaultContext(const std::string& session, int context_id) const;

  // Invalidates every frame and forgets them; the table stays closed.
  void Clear();
  // The same, for a browser that attaches to a new target: a new main frame may be set.
  void Reset();

 private:
  void Drop(bool close);
  // With mutex_ held: removes the frames of |identifiers| and every frame below them.
  std::vector<std::string> RemoveLocked(std::vector<int64_t> identifiers);

  mutable std::mutex mutex_;  // guards everything below
  bool closed_ = false;
  CefRefPtr<FrameImpl> main_;
  std::map<std::string, CefRefPtr<FrameImpl>> by_devtools_id_;
  std::map<int64_t, std::string> devtools_id_of_;
  struct Context {
    std::string session;
    int id = 0;
  };
  std::map<std::string, Context> contexts_;  // by DevTools frame id
};

}  // namespace dzengine
