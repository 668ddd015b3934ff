// The DevTools connection to Chromium: commands, their replies and events over the pipe.
//
// Everything the engine does in Chromium goes through one DevToolsConnection. A transport thread
// reads the pipe, splits it into messages (NUL-framed JSON) and hands each one on:
//   - a reply (it has an "id") goes to the command that asked for it: a waiting
//     SendCommandSync wakes up, or the callback of SendCommand runs on the thread its caller
//     chose;
//   - an event (it has a "method", and a "sessionId" when it comes from an attached target) goes
//     to every listener whose filter matches, on the thread each listener chose.
// The transport thread never waits for anyone but Chromium (a synchronous read end blocks until
// data comes, see devtools_pipe.h). Messages of one connection reach each thread in the order
// Chromium sent them, replies and events alike, so a reply posted to the UI thread
// runs before an event that followed it on the wire and was also posted to the UI thread.
//
// Sessions: commands for an attached target (Target.attachToTarget with flatten: true) carry the
// session id given by Target.attachedToTarget / the attach reply; commands for the browser itself
// carry none (empty text).
//
// When the pipe closes (Chromium ended, was killed, or Close was called) every command still
// waiting gets a kConnectionLost response at once, closed listeners are told, and new commands
// are answered with kNotConnected. Malformed messages and replies nobody waits for any more are
// logged at debug level and dropped; a reply too long to read (see devtools_framing.h) fails its
// command, and an event too long to read reaches the lost-event listeners of its method. Commands
// longer than kMaxCommandBytes are refused without being sent.
//
// Set the environment variable DOZUREZU_DEVTOOLS_TRACE=1 to log every message (shortened).
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/devtools/devtools_pipe.h"
#include "src/platform/win32_thread.h"

namespace dzengine {

using Json = nlohmann::json;

// The thread a callback of the connection runs on.
enum class CallbackThread {
  kUI,  // the engine's UI thread (as CefPostTask(TID_UI)); dropped if it no longer runs
  kIO,  // the engine's IO thread (as CefPostTask(TID_IO)); dropped if it no longer runs
  // The transport thread itself, inline: for short non-blocking hand-offs only. Such a callback
  // must not wait, must not call SendCommandSync, and must not throw. When the connection is
  // already closed it runs at once on the calling thread instead.
  kTransport,
};

// The answer to one command.
struct DevToolsResponse {
  enum class Status {
    kOk,              // |result| holds the command's result object
    kProtocolError,   // Chromium refused it: |error_code| and |error_message| are Chromium's;
                      // or its reply could not be read (too long, or no memory for it):
                      // |error_code| 0 and a message that says so
    kNotConnected,    // not sent: the connection is closed or was never up
    kConnectionLost,  // sent, but the connection closed before the reply came
    kTimeout,         // SendCommandSync gave up waiting; a late reply is dropped
    kRefused,         // not sent: called where it must not be (see SendCommandSync), or the
                      // command is longer than kMaxCommandBytes
  };

  bool ok() const { return status == Status::kOk; }
  // "Browser.getVersion: -32601 'method not found'"-like text for logs.
  std::string Describe(const std::string& method) const;

  Status status = Status::kNotConnected;
  int64_t received_ticks = 0;  // when the reply was read (bridge_trace.h; 0 when not traced)
  Json result = Json::object();
  int error_code = 0;
  std::string error_message;
};

// One event as Chromium sent it.
struct DevToolsEvent {
  std::string method;          // e.g. "Target.attachedToTarget"
  std::string session_id;      // empty for events of the browser itself
  Json params;                 // an object (empty when the event had none)
  int64_t received_ticks = 0;  // when it was read (bridge_trace.h; 0 when not traced)
};

// An event the connection could not read whole (longer than it reads, or no memory for it):
// what is left of it.
struct LostDevToolsEvent {
  std::string method;      // read from its start
  std::string session_id;  // read from its end; empty when it has none (or it was not read)
  std::string head;        // its first bytes (at most MessageFramer::kDroppedPrefixBytes)
  std::string tail;        // its last bytes (at most MessageFramer::kDroppedTailBytes)
  size_t size = 0;
  std::string reason;
};

// Which events a listener gets.
struct EventFilter {
  std::string method;        // exactly this method; empty: every method
  std::string session_id;    // only events of this session; empty: only events outside sessions
  bool any_session = false;  // true: events of every session and outside them (session_id unused)
  // Only events whose params carry this "name" (a binding's, for Runtime.bindingCalled); empty:
  // any. Decided on the transport thread, so that what nobody wants is never posted.
  std::string params_name;
};

class DevToolsConnection : public std::enable_shared_from_this<DevToolsConnection> {
 public:
  using ResponseCallback = std::function<void(DevToolsResponse response)>;
  using EventCallback = std::function<void(const DevToolsEvent& event)>;
  using ClosedCallback = std::function<void()>;
  using LostEventCallback = std::function<void(const LostDevToolsEvent& event)>;
  using ListenerId = uint64_t;
  using CommandId = int64_t;

  // Chromium stops reading its pipe for good when one message reaches 100 MiB, which would stall
  // every later command; a command whose text is longer than this is refused instead.
  static constexpr size_t kMaxCommandBytes = 98u * 1024 * 1024;

  // Takes ownership of the two pipe handles (this process's ends: read from Chromium, write to
  // Chromium), both opened for overlapped I/O (FILE_FLAG_OVERLAPPED). Nothing happens until
  // Start.
  static std::shared_ptr<DevToolsConnection> Create(HANDLE read_pipe, HANDLE write_pipe);
  // The same for a pipe whose read end may be synchronous (devtools_pipe.h).
  static std::shared_ptr<DevToolsConnection> Create(DevToolsPipe pipe);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // Starts the transport thread. False when it could not be started (the connection is then
  // closed). Call once.
  bool Start();
  // Closes the connection from this side: stops reading, gives up writes still waiting for room
  // in the pipe, waits up to |timeout_ms| for the transport thread and closes both ends (Chromium
  // then sees the end of its command stream and exits). Waiters and closed listeners are told as
  // for any other closing. Any thread but the transport thread; safe to call more than once.
  void Close(DWORD timeout_ms);
  // True from Start until the pipe closes.
  bool IsConnected() const;
  // How long a write may wait for Chromium to take anything from the pipe (default 30 s). A
  // Chromium that takes nothing for that long is gone for us: the connection closes.
  void SetWriteStallLimit(DWORD limit_ms) { write_stall_limit_ms_ = limit_ms; }
  // The longest message read (default MessageFramer::kMaxMessageBytes); longer ones are dropped
  // as described above. For tests; any thread, for the messages that start from then on.
  void SetMaxMessageBytes(size_t bytes) { max_message_bytes_ = bytes; }
  // Waits up to |timeout_ms| until the pipe has closed. True when it has.
  bool WaitUntilClosed(DWORD timeout_ms);

  // Sends a command without waiting. |params| is an object, or null for none; |session_id| is
  // empty for the browser. |callback| (may be empty: nobody wants the answer) runs exactly once,
  // on |thread|, with the response - also when the connection is down or goes down (unless that
  // thread no longer runs, then it is dropped). Returns the command's id, 0 when not sent.
  // Any thread.
  CommandId SendCommand(const std::string& method,
                        Json params,
                        const std::string& session_id,
                        CallbackThread thread,
                        ResponseCallback callback);
  // Sends a command and waits up to |timeout_ms| for its response. Any thread except the
  // transport thread (answered kRefused there, because the reply could never be read). On the
  // UI thread it stops the message loop while waiting: keep such waits short and rare.
  DevToolsResponse SendCommandSync(const std::string& method,
                                   Json params,
                                   const std::string& session_id,
                                   DWORD timeout_ms);

  // Calls |callback| on |thread| for every event matching |filter|, until removed. Any thread.
  ListenerId AddEventListener(EventFilter filter, CallbackThread thread, EventCallback callback);
  // Calls |callback| on |thread| for every event of |filter|'s method and session that could not
  // be read whole (its params are unknown: |filter|'s params_name is not looked at), until
  // removed. Any thread.
  ListenerId AddLostEventListener(EventFilter filter,
                                  CallbackThread thread,
                                  LostEventCallback callback);
  // Calls |callback| once on |thread| when the connection closes (at once, posted, when it is
  // already closed). Any thread.
  ListenerId AddClosedListener(CallbackThread thread, ClosedCallback callback);
  // Removes a listener of either kind. Once this has returned on the listener's own thread, its
  // callback is not called again; from another thread, a call already running may still finish.
  void RemoveListener(ListenerId id);

  // True on the transport thread (for checks in code that must not block it).
  bool OnTransportThread() const;

 private:
  struct PassKey {};

 public:
  DevToolsConnection(PassKey, DevToolsPipe pipe);

 private:
  struct Pending {
    std::string method;
    CallbackThread thread;
    ResponseCallback callback;
  };
  struct Listener {
    ListenerId id = 0;
    EventFilter filter;
    CallbackThread thread = CallbackThread::kUI;
    EventCallback on_event;
    ClosedCallback on_closed;
    LostEventCallback on_lost;
    std::atomic<bool> active{true};
  };

  void TransportMain();
  void HandleMessage(const char* data, size_t size);
  // A message of |size| bytes that could not be read, of which |head| and |tail| are left: when
  // it was a reply, its command fails; when it was an event, its lost-event listeners hear.
  void HandleUnreadable(const std::string& head,
                        const std::string& tail,
                        size_t size,
                        const std::string& reason);
  // The whole message is at hand: its head and tail go on as above.
  void HandleUnreadable(const char* data, size_t size, const std::string& reason);
  void HandleLostEvent(const std::string& head,
                       const std::string& tail,
                       size_t size,
                       const std::string& reason);
  void HandleReply(CommandId id, Json& message, int64_t received_ticks);
  void HandleEvent(Json& message, int64_t received_ticks);
  void OnClosed(const char* reason);
  // Ends the transport thread's read (and writes waiting for room): sets the stop event and
  // interrupts a synchronous read. Any thread.
  void StopReading();
  // One read; false at the end of the data, on an error or when stopped (|reason|).
  bool ReadSome(char* buffer, DWORD size, DWORD* read, std::string* reason);
  // The whole text and its NUL; false when the pipe failed or the connection is closing.
  // Writes one framed message; closes the connection when Chromium stops taking input.
  bool WriteMessage(const std::string& text, CommandId id);
  bool WriteFramed(const std::string& text, CommandId id, bool* stalled);
  // A reply to |id| has been read: Chromium has read that command and everything before it.
  void NoteReplyRead(CommandId id);
  void Deliver(CallbackThread thread, std::function<void()> work);
  void Respond(CallbackThread thread, ResponseCallback callback, DevToolsResponse response);
  void Trace(const char* direction, const char* data, size_t size) const;

  HANDLE read_pipe_;
  // Set for a synchronous read end: ends a read blocked on it (see Close).
  const std::function<void()> interrupt_read_;
  // Set before the read is interrupted: what the interrupted read returns is not Chromium's.
  std::atomic<bool> stopping_{false};
  HANDLE write_pipe_;
  const bool trace_;

  // Manual-reset event, set once (by Close or by the closing). The overlapped operations signal
  // their pipe handles, not events of their own (see WaitForIo).
  HANDLE stop_event_;

  Win32Thread transport_;
  std::atomic<DWORD> transport_thread_id_{0};

  std::mutex write_mutex_;  // serialises writes; guards write_pipe_, fast_write_pipe_, written_
  HANDLE fast_write_pipe_;
  const uint64_t fast_write_room_;
  uint64_t written_ = 0;  // bytes written to the pipe so far
  // What Chromium has certainly read: the end of the last command it has answered.
  std::atomic<uint64_t> read_by_chromium_{0};
  std::mutex write_ends_mutex_;  // guards write_ends_ (never held while writing)
  // Where the commands without a reply yet end in the pipe (only kept with a fast write end).
  std::unordered_map<CommandId, uint64_t> write_ends_;
  std::atomic<DWORD> write_stall_limit_ms_{30000};
  std::atomic<size_t> max_message_bytes_;

  mutable std::mutex state_mutex_;  // guards everything below
  std::condition_variable closed_cv_;
  bool connected_ = false;
  bool closed_ = false;
  std::atomic<CommandId> next_id_{1};
  std::unordered_map<CommandId, Pending> pending_;
  ListenerId next_listener_id_ = 1;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Listener>>> listeners_by_method_;
  std::vector<std::shared_ptr<Listener>> listeners_any_method_;
  std::vector<std::shared_ptr<Listener>> closed_listeners_;
  std::vector<std::shared_ptr<Listener>> lost_listeners_;
  std::unordered_map<ListenerId, std::shared_ptr<Listener>> all_listeners_;
};

}  // namespace dzengine
