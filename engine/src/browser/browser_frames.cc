/*
 * Represents the frames of a browser and the table that finds them by number or by DevTools id.
 * FrameImpl passes page actions on to its browser while it is valid; FrameTable creates frames,
 * links them to parents by number, and invalidates them when they leave. The table also remembers
 * each frame's default script context, keyed by DevTools id. Table and frame have a mutex each,
 * and where both are needed the table's is taken first. Once Clear has run, the table accepts no
 * more frames, while Reset lets it be filled again.
 */
#include "src/browser/browser_frames.h"

#include <atomic>

#include <fmt/format.h>

#include "src/browser/browser_impl.h"
#include "src/base/engine_log.h"
#include "src/browser/page_feature.h"

namespace dzengine {

namespace {

// An address as a log line shows it: shortened, control characters made visible.
std::string UrlForLog(const CefString& url) {
  // The limit is checked against the output before each input byte. A control byte becomes four
  // characters, a line feed "\x0a" for instance, so the text can run a few characters past the
  // limit.
  constexpr size_t kMaxChars = 200;
  const std::string text = url.ToString();
  std::string out;
  size_t i = 0;
  for (; i < text.size() && out.size() < kMaxChars; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    out += c < 0x20 || c == 0x7f ? fmt::format("\\x{:02x}", c) : std::string(1, text[i]);
  }
  // The loop stops early only at the limit, so this marks a shortened address and gives its full
  // length.
  if (i < text.size())
    out += fmt::format("... ({} bytes)", text.size());
  return out;
}

}  // namespace

// One counter serves the whole process, so frames of different browsers never share a number. It
// starts at 1, which leaves 0 free to mean "no parent".
int64_t NextFrameIdentifier() {
  static std::atomic<int64_t> next{1};
  return next.fetch_add(1);
}

// The frame holds a counted reference to its browser, so the browser lives at least as long as
// that reference.
FrameImpl::FrameImpl(CefRefPtr<BrowserImpl> browser,
                     int64_t identifier,
                     std::string devtools_id,
                     bool is_main)
    : identifier_(identifier),
      devtools_id_(std::move(devtools_id)),
      is_main_(is_main),
      browser_(std::move(browser)) {}

bool FrameImpl::IsValid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return valid_;
}

bool FrameImpl::IsFocused() {
  // The engine does not follow focus between frames; the main frame stands for the page.
  return is_main_;
}

CefString FrameImpl::GetName() {
  std::lock_guard<std::mutex> lock(mutex_);
  return name_;
}

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  int64_t parent = 0;
  CefRefPtr<BrowserImpl> browser;
  {
    // Both values are copied and the lock is released before the browser is called. The table
    // locks a frame's mutex while holding its own, so calling out with this one held could take
    // the two in the opposite order.
    std::lock_guard<std::mutex> lock(mutex_);
    parent = parent_;
    browser = browser_;
  }
  // A parent number of 0 means none was known when the frame was added.
  if (is_main_ || parent == 0 || !browser)
    return nullptr;
  return browser->GetFrame(parent);
}

CefString FrameImpl::GetURL() {
  return url();
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() {
  std::lock_guard<std::mutex> lock(mutex_);
  return browser_.get();
}

void FrameImpl::LoadURL(const CefString& url) {
  // The local reference keeps the browser alive for the whole call. The downcast holds because
  // browser_ is the BrowserImpl given to the constructor.
  CefRefPtr<BrowserImpl> browser = static_cast<BrowserImpl*>(GetBrowser().get());
  if (!IsValid() || !browser) {
    LogDebug(fmt::format("browser: LoadURL on a frame that is gone ({})", UrlForLog(url)));
    return;
  }
  // The main frame is named by an empty id and any other frame by its DevTools id;
  // ExecuteJavaScript does the same.
  browser->LoadUrlInFrame(is_main_ ? std::string() : devtools_id_, url);
}

void FrameImpl::ExecuteJavaScript(const CefString& code,
                                  const CefString& script_url,
                                  int start_line) {
  CefRefPtr<BrowserImpl> browser = static_cast<BrowserImpl*>(GetBrowser().get());
  if (!IsValid() || !browser) {
    LogDebug("browser: ExecuteJavaScript on a frame that is gone");
    return;
  }
  browser->ExecuteScriptInFrame(is_main_ ? std::string() : devtools_id_, code, script_url,
                                start_line);
}

void FrameImpl::SendProcessMessage(CefProcessId target_process,
                                   CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_RENDERER) {
    LogDebug("browser: SendProcessMessage only reaches the render side (PID_RENDERER)");
    return;
  }
  // This check has to come before the ones below, whose log lines read the message's name.
  if (!message) {
    LogDebug("browser: SendProcessMessage without a message");
    return;
  }
  CefRefPtr<BrowserImpl> browser = static_cast<BrowserImpl*>(GetBrowser().get());
  if (!IsValid() || !browser) {
    LogDebug(fmt::format("browser: process message '{}' for a frame that is gone",
                         message->GetName().ToString()));
    return;
  }
  // The caller gets no result from this method, so a failed delivery shows only in the log.
  if (!DeliverToRenderer(*browser, identifier_, message)) {
    LogDebug(fmt::format("browser: process message '{}' could not be delivered to frame {}",
                         message->GetName().ToString(), identifier_));
  }
}

std::string FrameImpl::url() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return url_;
}

void FrameImpl::set_url(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  url_ = url;
}

void FrameImpl::set_name(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  name_ = name;
}

int64_t FrameImpl::parent_identifier() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return parent_;
}

void FrameImpl::set_parent_identifier(int64_t parent) {
  std::lock_guard<std::mutex> lock(mutex_);
  parent_ = parent;
}

// Only the flag changes. Client code may still hold the frame, and its later LoadURL,
// ExecuteJavaScript and SendProcessMessage calls are logged and dropped.
void FrameImpl::Invalidate() {
  std::lock_guard<std::mutex> lock(mutex_);
  valid_ = false;
}

CefRefPtr<FrameImpl> FrameTable::main() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return main_;
}

// The first call decides: later ones return the existing main frame and ignore their id. After
// Clear the result is null, so callers must check it.
CefRefPtr<FrameImpl> FrameTable::SetMain(CefRefPtr<BrowserImpl> browser,
                                         const std::string& devtools_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (main_ || closed_)
    return main_;
  main_ = new FrameImpl(std::move(browser), NextFrameIdentifier(), devtools_id, true);
  by_devtools_id_[devtools_id] = main_;
  devtools_id_of_[main_->GetIdentifier()] = devtools_id;
  return main_;
}

// Goes from number to DevTools id and from there to the frame. The two maps must therefore always
// be changed together.
CefRefPtr<FrameImpl> FrameTable::Find(int64_t identifier) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto id = devtools_id_of_.find(identifier);
  if (id == devtools_id_of_.end())
    return nullptr;
  auto frame = by_devtools_id_.find(id->second);
  return frame == by_devtools_id_.end() ? nullptr : frame->second;
}

CefRefPtr<FrameImpl> FrameTable::FindByDevToolsId(const std::string& devtools_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto frame = by_devtools_id_.find(devtools_id);
  return frame == by_devtools_id_.end() ? nullptr : frame->second;
}

CefRefPtr<FrameImpl> FrameTable::GetOrCreate(CefRefPtr<BrowserImpl> browser,
                                             const std::string& devtools_id,
                                             const std::string& parent_devtools_id) {
  if (devtools_id.empty())
    return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_)
    return nullptr;
  // A known parent gives its own number; a missing or unknown one falls back to the main frame,
  // and to 0 while there is no main frame either.
  int64_t parent = 0;
  auto parent_frame = by_devtools_id_.find(parent_devtools_id);
  if (!parent_devtools_id.empty() && parent_frame != by_devtools_id_.end())
    parent = parent_frame->second->GetIdentifier();
  else if (main_)
    parent = main_->GetIdentifier();
  auto existing = by_devtools_id_.find(devtools_id);
  if (existing != by_devtools_id_.end()) {
    // A frame first seen through a request may learn its real parent later.
    if (!existing->second->IsMain() && !parent_devtools_id.empty() &&
        parent_frame != by_devtools_id_.end()) {
      // Reached only when the named parent is in the table, so the fallback to the main frame
      // never overwrites a parent learned earlier.
      existing->second->set_parent_identifier(parent);
    }
    return existing->second;
  }
  CefRefPtr<FrameImpl> frame =
      new FrameImpl(std::move(browser), NextFrameIdentifier(), devtools_id, false);
  // The parent is set before the frame enters the maps, so no lookup can return it without one.
  frame->set_parent_identifier(parent);
  by_devtools_id_[devtools_id] = frame;
  devtools_id_of_[frame->GetIdentifier()] = devtools_id;
  return frame;
}

// Takes the frame's descendants along and returns the DevTools ids of all that went. An unknown id
// or the main frame's gives an empty list and changes nothing.
std::vector<std::string> FrameTable::Remove(const std::string& devtools_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = by_devtools_id_.find(devtools_id);
  if (found == by_devtools_id_.end() || found->second->IsMain())
    return {};
  return RemoveLocked({found->second->GetIdentifier()});
}

// The frame itself stays, and it may be the main frame. The children's numbers are collected first
// because RemoveLocked erases from the map being walked here.
std::vector<std::string> FrameTable::RemoveChildren(const std::string& devtools_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = by_devtools_id_.find(devtools_id);
  if (found == by_devtools_id_.end())
    return {};
  const int64_t parent = found->second->GetIdentifier();
  std::vector<int64_t> children;
  for (const auto& entry : by_devtools_id_) {
    if (!entry.second->IsMain() && entry.second->parent_identifier() == parent)
      children.push_back(entry.second->GetIdentifier());
  }
  return RemoveLocked(std::move(children));
}

// The caller must hold mutex_. With frame 2 under the main frame, 3 under 2 and 4 under 3,
// starting from 2 removes 2, queues 3, removes it, queues 4 and removes that, so three ids are
// returned.
std::vector<std::string> FrameTable::RemoveLocked(std::vector<int64_t> gone) {
  // The frames and, repeatedly, every frame whose parent is gone.
  std::vector<std::string> removed;
  while (!gone.empty()) {
    const int64_t identifier = gone.back();
    gone.pop_back();
    auto id = devtools_id_of_.find(identifier);
    // A number that is no longer in the table is skipped, so duplicates in the list do no harm.
    if (id == devtools_id_of_.end())
      continue;
    auto frame = by_devtools_id_.find(id->second);
    if (frame != by_devtools_id_.end()) {
      frame->second->Invalidate();
      contexts_.erase(id->second);
      by_devtools_id_.erase(frame);
    }
    // The id is copied out before the next line erases the entry it lives in.
    removed.push_back(id->second);
    devtools_id_of_.erase(id);
    // The frame has already left the map, so this scan cannot find it again. Each pass that gets
    // this far takes one frame out of the table, so the loop ends whatever the parent numbers say.
    for (const auto& entry : by_devtools_id_) {
      if (entry.second->parent_identifier() == identifier && !entry.second->IsMain())
        gone.push_back(entry.second->GetIdentifier());
    }
  }
  return removed;
}

// The main frame comes first; the loop then skips it so that it is not listed twice.
std::vector<int64_t> FrameTable::Identifiers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> out;
  if (main_)
    out.push_back(main_->GetIdentifier());
  for (const auto& entry : devtools_id_of_) {
    if (!main_ || entry.first != main_->GetIdentifier())
      out.push_back(entry.first);
  }
  return out;
}

size_t FrameTable::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return by_devtools_id_.size();
}

// A frame has one entry, so a new document's context replaces the old one. The session is stored
// with the number because the lookups match on both.
void FrameTable::SetDefaultContext(const std::string& devtools_id,
                                   const std::string& session,
                                   int context_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  contexts_[devtools_id] = Context{session, context_id};
}

// If context 5 of a frame was already replaced by 8, the late removal of 5 matches nothing and 8
// stays.
void FrameTable::RemoveContext(const std::string& session, int context_id) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = contexts_.begin(); it != contexts_.end(); ++it) {
    if (it->second.id == context_id && it->second.session == session) {
      contexts_.erase(it);
      return;
    }
  }
}

void FrameTable::ClearContexts(const std::string& session) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = contexts_.begin(); it != contexts_.end();) {
    if (it->second.session == session)
      it = contexts_.erase(it);
    else
      ++it;
  }
}

// Returns 0 when the frame has no recorded context, and |session| is then left as it was.
// |session| may be null when only the number is wanted.
int FrameTable::DefaultContextOf(const std::string& devtools_id, std::string* session) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = contexts_.find(devtools_id);
  if (found == contexts_.end())
    return 0;
  if (session)
    *session = found->second.session;
  return found->second.id;
}

// The reverse lookup walks all entries, as the map is keyed by frame. An empty string means that
// the context is not a frame's recorded default one.
std::string FrameTable::FrameOfDefaultContext(const std::string& session, int context_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : contexts_) {
    if (entry.second.id == context_id && entry.second.session == session)
      return entry.first;
  }
  return std::string();
}

void FrameTable::Clear() {
  Drop(/*close=*/true);
}

// The table can be filled again afterwards, unless Clear closed it before: closing is not undone.
void FrameTable::Reset() {
  Drop(/*close=*/false);
}

// The contents are swapped into locals, so other threads see an empty table as soon as the lock is
// released, while the frames themselves are dealt with afterwards.
void FrameTable::Drop(bool close) {
  std::map<std::string, CefRefPtr<FrameImpl>> frames;
  CefRefPtr<FrameImpl> main;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = closed_ || close;
    frames.swap(by_devtools_id_);
    main.swap(main_);
    devtools_id_of_.clear();
    contexts_.clear();
  }
  // Invalidating needs only each frame's own mutex. The main frame is usually in the map too, and
  // a second call just sets the same flag again.
  for (auto& entry : frames)
    entry.second->Invalidate();
  if (main)
    main->Invalidate();
  // The references go here, outside the lock: a frame's last one may release its browser.
}

}  // namespace dzengine
