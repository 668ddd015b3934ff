/*
 * Sends DevTools commands to Chromium as NUL-terminated JSON over a pipe and brings replies and
 * events back to callbacks. One transport thread runs TransportMain, which reads bytes into a
 * framer; HandleMessage then matches a reply by id against pending_, or an event by method against
 * the listeners. Commands are written on the caller's thread under write_mutex_, while
 * state_mutex_ guards the pending commands, the listeners and the connected and closed flags.
 * Callbacks go through Deliver with neither lock held, so they may call back into the connection.
 * Start has to succeed before a command can be sent, and OnClosed takes effect once, on whichever
 * thread gets there first.
 */
#include "src/devtools/devtools_connection.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/base/bridge_trace.h"
#include "src/base/json_read.h"
#include "src/base/json_scan.h"
#include "src/devtools/devtools_framing.h"
#include "src/devtools/devtools_json_repair.h"
#include "src/base/engine_log.h"

namespace dzengine {
namespace {

// Bytes asked for per read: a screencast frame arrives in a few reads, small messages in one.
constexpr size_t kReadChunkBytes = 256 * 1024;
// The longest piece of message text put into one log line; Trace and the malformed-message lines
// cut off the rest.
constexpr size_t kTraceBytes = 400;
// The extra time SendCommandSync grants a reply that has already left pending_ when the caller's
// own timeout runs out.
constexpr DWORD kHandOverWaitMs = 2000;

// GetEnvironmentVariableW returns the length without the NUL when the value fits, the needed size
// when it does not, and 0 when the variable is unset. So "1" turns tracing on, while an unset
// variable, a value starting with '0' and a value of eight or more characters leave it off. The
// constructor asks once, so a later change of the variable has no effect on an existing
// connection.
bool TraceEnabled() {
  wchar_t value[8] = {};
  const DWORD n = GetEnvironmentVariableW(L"DOZUREZU_DEVTOOLS_TRACE", value, 8);
  return n > 0 && n < 8 && value[0] != L'0';
}

// Bytes that are not valid UTF-8 become the replacement character; with the default handler dump
// would throw and the whole command would be refused.
std::string Dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

const char* StatusName(DevToolsResponse::Status status) {
  switch (status) {
    case DevToolsResponse::Status::kOk:
      return "ok";
    case DevToolsResponse::Status::kProtocolError:
      return "protocol error";
    case DevToolsResponse::Status::kNotConnected:
      return "not connected";
    case DevToolsResponse::Status::kConnectionLost:
      return "connection lost";
    case DevToolsResponse::Status::kTimeout:
      return "timed out";
    case DevToolsResponse::Status::kRefused:
      return "refused";
  }
  return "?";
}

DevToolsResponse Failure(DevToolsResponse::Status status, std::string message) {
  DevToolsResponse response;
  response.status = status;
  response.error_message = std::move(message);
  return response;
}

// The id of a reply from the first bytes of its text, which Chromium writes as {"id":12,...};
// 0 when they do not start a reply.
DevToolsConnection::CommandId ReplyIdOf(const char* data, size_t size) {
  const char* p = data;
  const char* end = data + size;
  auto skip_space = [&] {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
      ++p;
  };
  // Steps over |text| only on a full match and leaves p alone otherwise. The length is compared
  // first, so memcmp stays inside the data.
  auto take = [&](const char* text) {
    const size_t n = std::strlen(text);
    if (static_cast<size_t>(end - p) < n || std::memcmp(p, text, n) != 0)
      return false;
    p += n;
    return true;
  };
  skip_space();
  if (!take("{"))
    return 0;
  skip_space();
  if (!take("\"id\""))
    return 0;
  skip_space();
  if (!take(":"))
    return 0;
  skip_space();
  DevToolsConnection::CommandId id = 0;
  const char* digits = p;
  // Eighteen digits keep the value below 10^18, which fits a signed 64-bit number. With a
  // nineteenth digit the loop stops on a digit, and the check below then gives 0.
  while (p < end && *p >= '0' && *p <= '9' && p - digits < 18)
    id = id * 10 + (*p++ - '0');
  // The number counts only when a delimiter follows it, because the text may be cut anywhere:
  // {"id":12, gives 12, but {"id":12 with nothing behind it gives 0, as more digits could have
  // followed.
  return p > digits && p < end && (*p == ',' || *p == '}' || *p == ' ') ? id : 0;
}

// Waits until an overlapped operation on |file| that was started without an event has completed
// (WAIT_OBJECT_0), |stop| is set (WAIT_OBJECT_0 + 1) or |timeout_ms| has passed (WAIT_TIMEOUT).
// Without an event the operation signals the file itself, which saves the two event calls of
// every read and write (under Wine each is a round trip to the server, the largest part of the
// pipe's cost); a signal left by an earlier operation is told apart by the operation's status.
DWORD WaitForIo(HANDLE file, const OVERLAPPED& overlapped, HANDLE stop, DWORD timeout_ms) {
  const ULONGLONG start = GetTickCount64();
  // Time left of the whole limit, so that the first wait and the polling below share one budget.
  auto left = [&]() -> DWORD {
    if (timeout_ms == INFINITE)
      return INFINITE;
    const ULONGLONG spent = GetTickCount64() - start;
    return spent >= timeout_ms ? 0 : static_cast<DWORD>(timeout_ms - spent);
  };
  const HANDLE waits[] = {file, stop};
  // With both handles signaled the lower index wins, so a finished operation is reported ahead of
  // a stop request. A failed wait is reported as a stop, which makes the callers cancel the
  // operation instead of leaving it running.
  const DWORD first = WaitForMultipleObjects(2, waits, FALSE, timeout_ms);
  if (first != WAIT_OBJECT_0)
    return first == WAIT_FAILED ? WAIT_OBJECT_0 + 1 : first;
  // The file's signal may be left over from an earlier operation, so only the status of this one
  // decides. Until it changes, the loop sleeps on the stop event in steps of at most 1 ms, which
  // still lets a stop through at once.
  while (!HasOverlappedIoCompleted(&overlapped)) {
    const DWORD remaining = left();
    if (remaining == 0)
      return WAIT_TIMEOUT;
    if (WaitForSingleObject(stop, std::min<DWORD>(remaining, 1)) == WAIT_OBJECT_0)
      return WAIT_OBJECT_0 + 1;
  }
  return WAIT_OBJECT_0;
}

// Why a read ended with |error|: the other end closed, or a failure.
std::string ReadEndReason(DWORD error) {
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF
             ? std::string("end of data")
             : fmt::format("read error {}", error);
}

// A waiter of SendCommandSync; the reply's callback fills it on the transport thread.
struct SyncWaiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  DevToolsResponse response;
};

}  // namespace

// Gives for example "Page.navigate: -32000 'Cannot navigate'" for a protocol error and
// "Page.navigate: timed out (no reply within 5000 ms)" for other states; the part in parentheses
// is left out when there is no message.
std::string DevToolsResponse::Describe(const std::string& method) const {
  if (status == Status::kProtocolError)
    return fmt::format("{}: {} '{}'", method, error_code, error_message);
  if (error_message.empty())
    return fmt::format("{}: {}", method, StatusName(status));
  return fmt::format("{}: {} ({})", method, StatusName(status), error_message);
}

std::shared_ptr<DevToolsConnection> DevToolsConnection::Create(HANDLE read_pipe,
                                                               HANDLE write_pipe) {
  DevToolsPipe pipe;
  pipe.read = read_pipe;
  pipe.write = write_pipe;
  return Create(std::move(pipe));
}

std::shared_ptr<DevToolsConnection> DevToolsConnection::Create(DevToolsPipe pipe) {
  return std::make_shared<DevToolsConnection>(PassKey(), std::move(pipe));
}

// Takes ownership of the pipe handles. Without a fast write end the room is forced to 0, which
// switches off both the fast path in WriteFramed and the bookkeeping in NoteReplyRead. The stop
// event is manual-reset: once set it stays set, so a waiting read and a waiting write both see it,
// as does any later wait.
DevToolsConnection::DevToolsConnection(PassKey, DevToolsPipe pipe)
    : read_pipe_(pipe.read),
      interrupt_read_(std::move(pipe.interrupt_read)),
      write_pipe_(pipe.write),
      trace_(TraceEnabled()),
      stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      fast_write_pipe_(pipe.fast_write),
      fast_write_room_(pipe.fast_write == INVALID_HANDLE_VALUE ? 0 : pipe.fast_write_room),
      max_message_bytes_(MessageFramer::kMaxMessageBytes) {}

// Closes what is still open: TransportMain and OnClosed put INVALID_HANDLE_VALUE in place of each
// handle they close. The transport thread holds a reference to the object, so this cannot run
// while TransportMain is using the handles.
DevToolsConnection::~DevToolsConnection() {
  if (fast_write_pipe_ != INVALID_HANDLE_VALUE && fast_write_pipe_)
    CloseHandle(fast_write_pipe_);
  if (read_pipe_ != INVALID_HANDLE_VALUE && read_pipe_)
    CloseHandle(read_pipe_);
  if (write_pipe_ != INVALID_HANDLE_VALUE && write_pipe_)
    CloseHandle(write_pipe_);
  if (stop_event_)
    CloseHandle(stop_event_);
}

// Works once per connection: a second call, or one after the closing, returns false. Failing to
// get the event or the thread goes through OnClosed, so closed listeners are told in those cases
// too.
bool DevToolsConnection::Start() {
  if (!stop_event_) {
    LogDebug("devtools: cannot create the connection's events");
    OnClosed("no events");
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (connected_ || closed_)
      return false;
    // Set before the thread starts. Were it set afterwards, a thread that ended at once would have
    // its OnClosed overwritten and the connection would look alive.
    connected_ = true;
  }
  // The thread's own reference keeps the object alive until TransportMain returns, also when Close
  // has detached the thread.
  auto self = shared_from_this();
  if (!transport_.Start([self] { self->TransportMain(); })) {
    LogDebug("devtools: cannot start the transport thread");
    OnClosed("no transport thread");
    return false;
  }
  return true;
}

void DevToolsConnection::Close(DWORD timeout_ms) {
  // The thread would wait for itself in Join.
  if (OnTransportThread()) {
    LogDebug("devtools: Close called on the transport thread; refused");
    return;
  }
  // Stops the transport thread's read and any write waiting for room in the pipe.
  StopReading();
  if (!transport_.Join(timeout_ms)) {
    LogDebug("devtools: the transport thread did not stop in time; left to end by itself");
    transport_.Detach();
  }
  OnClosed("closed by the engine");  // no effect when the transport thread has done it
}

// Also called by OnClosed, possibly on the transport thread itself; that thread is not inside a
// read then, so there is nothing to interrupt.
void DevToolsConnection::StopReading() {
  // Set before the read is interrupted, so that ReadSome finds the flag when its ReadFile returns
  // and reports a close by the engine instead of a read error.
  stopping_.store(true);
  if (stop_event_)
    SetEvent(stop_event_);
  if (interrupt_read_ && !OnTransportThread())
    interrupt_read_();
}

bool DevToolsConnection::IsConnected() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return connected_;
}

// Returns at once when the connection has closed already. True means that closed_ is set; answers
// to the pending commands and the closed callbacks may still be on their way, as OnClosed sets the
// flag first.
bool DevToolsConnection::WaitUntilClosed(DWORD timeout_ms) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  return closed_cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                             [this] { return closed_; });
}

// Zero stands for no running transport thread: TransportMain stores its id on entry and clears it
// as its last step.
bool DevToolsConnection::OnTransportThread() const {
  const DWORD id = transport_thread_id_.load();
  return id != 0 && id == GetCurrentThreadId();
}

// Returns the command's id, or 0 when it was not sent. The callback, if there is one, is answered
// on the failing paths as well, so a caller needs only one place to handle the outcome. With
// CallbackThread::kTransport such a failure is answered on the calling thread, before this
// returns.
DevToolsConnection::CommandId DevToolsConnection::SendCommand(const std::string& method,
                                                              Json params,
                                                              const std::string& session_id,
                                                              CallbackThread thread,
                                                              ResponseCallback callback) {
  // A command that fails keeps its number, so ids may have gaps but are not handed out twice.
  const CommandId id = next_id_.fetch_add(1);
  std::string text;
  try {
    // Null parameters leave the member out: id 7 with method Page.enable and session AB becomes
    // {"id":7,"method":"Page.enable","sessionId":"AB"}.
    const std::string params_text = params.is_null() ? std::string() : Dump(params);
    // The 64 covers the 40 characters of fixed text, the four quotes and up to 20 digits of id.
    // Only escaping in the method or session id could need more, and the string then grows by
    // itself.
    text.reserve(params_text.size() + method.size() + session_id.size() + 64);
    text += "{\"id\":";
    text += std::to_string(id);
    text += ",\"method\":";
    text += Dump(Json(method));
    if (!session_id.empty()) {
      text += ",\"sessionId\":";
      text += Dump(Json(session_id));
    }
    if (!params_text.empty()) {
      text += ",\"params\":";
      text += params_text;
    }
    text += "}";
  } catch (const std::exception& e) {
    text.clear();
    LogDebug(fmt::format("devtools: cannot encode {}: {}", method, e.what()));
    Respond(thread, std::move(callback),
            Failure(DevToolsResponse::Status::kRefused, "parameters cannot be encoded"));
    return 0;
  }

  // Checked before anything is registered or written, so a refused command leaves the connection
  // as it was.
  if (text.size() > kMaxCommandBytes) {
    LogDebug(fmt::format("devtools: {} not sent: {} bytes is more than Chromium takes ({})", method,
                         text.size(), kMaxCommandBytes));
    Respond(thread, std::move(callback),
            Failure(DevToolsResponse::Status::kRefused,
                    fmt::format("the command is too long ({} bytes)", text.size())));
    return 0;
  }

  bool registered = false;
  {
    // Registered before the write, because the transport thread may read the reply before
    // WriteMessage returns. From here on whoever takes the entry out of pending_ under this lock
    // settles the command, which keeps it from being answered twice. The callback is moved only
    // when connected, so the refusal below still has it.
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (connected_) {
      pending_.emplace(id, Pending{method, thread, std::move(callback)});
      registered = true;
    }
  }
  if (!registered) {
    LogDebug(fmt::format("devtools: {} not sent: not connected", method));
    Respond(thread, std::move(callback), Failure(DevToolsResponse::Status::kNotConnected, ""));
    return 0;
  }
  Trace("send", text.data(), text.size());
  if (!WriteMessage(text, id)) {
    Pending pending;
    bool found = false;
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      auto it = pending_.find(id);
      if (it != pending_.end()) {
        pending = std::move(it->second);
        pending_.erase(it);
        found = true;
      }
    }
    // Not found: the closing of the connection has answered it already.
    if (found) {
      Respond(pending.thread, std::move(pending.callback),
              Failure(DevToolsResponse::Status::kConnectionLost, "the pipe refused the command"));
    }
    return 0;
  }
  return id;
}

DevToolsResponse DevToolsConnection::SendCommandSync(const std::string& method,
                                                     Json params,
                                                     const std::string& session_id,
                                                     DWORD timeout_ms) {
  // The reply would be read by this very thread, so waiting here would keep it from arriving.
  if (OnTransportThread()) {
    LogDebug(
        fmt::format("devtools: {} refused: a synchronous command on the transport thread", method));
    return Failure(DevToolsResponse::Status::kRefused,
                   "synchronous command on the transport thread");
  }
  // Shared with the callback, which may still run after this function has given up and returned.
  auto waiter = std::make_shared<SyncWaiter>();
  const CommandId id = SendCommand(method, std::move(params), session_id,
                                   CallbackThread::kTransport, [waiter](DevToolsResponse response) {
                                     std::lock_guard<std::mutex> lock(waiter->mutex);
                                     waiter->response = std::move(response);
                                     waiter->done = true;
                                     waiter->cv.notify_all();
                                   });
  std::unique_lock<std::mutex> lock(waiter->mutex);
  // A command that could not be sent has run its callback before SendCommand returned; |done| is
  // then set already and the wait ends at once.
  if (!waiter->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return waiter->done; })) {
    // Released before state_mutex_ is taken, so the two locks are not nested and a callback on the
    // transport thread can get at the waiter.
    lock.unlock();
    bool forgotten = false;
    {
      std::lock_guard<std::mutex> state_lock(state_mutex_);
      // Erasing the entry decides the race with the reply. If it was still there, the command has
      // timed out, and a reply that comes later is dropped by HandleReply. If it was gone, the
      // transport thread has taken it and is about to fill the waiter.
      forgotten = pending_.erase(id) > 0;
    }
    if (forgotten) {
      LogDebug(fmt::format("devtools: {} got no reply within {} ms", method, timeout_ms));
      return Failure(DevToolsResponse::Status::kTimeout,
                     fmt::format("no reply within {} ms", timeout_ms));
    }
    // The reply is being handed over right now.
    lock.lock();
    if (!waiter->cv.wait_for(lock, std::chrono::milliseconds(kHandOverWaitMs),
                             [&] { return waiter->done; })) {
      return Failure(DevToolsResponse::Status::kTimeout, "reply lost while being handed over");
    }
  }
  return std::move(waiter->response);
}

DevToolsConnection::ListenerId DevToolsConnection::AddEventListener(EventFilter filter,
                                                                    CallbackThread thread,
                                                                    EventCallback callback) {
  auto listener = std::make_shared<Listener>();
  listener->filter = std::move(filter);
  listener->thread = thread;
  listener->on_event = std::move(callback);
  std::lock_guard<std::mutex> lock(state_mutex_);
  listener->id = next_listener_id_++;
  // An empty method subscribes to all events. The others are indexed by method, so HandleEvent
  // looks through one map entry and the any-method list instead of every listener.
  if (listener->filter.method.empty())
    listeners_any_method_.push_back(listener);
  else
    listeners_by_method_[listener->filter.method].push_back(listener);
  all_listeners_.emplace(listener->id, listener);
  return listener->id;
}

// Listens for events whose text could not be read. The filter needs a method: HandleLostEvent
// compares it for equality, so an empty one matches nothing here, unlike in AddEventListener. The
// filter's params_name is not looked at.
DevToolsConnection::ListenerId DevToolsConnection::AddLostEventListener(
    EventFilter filter,
    CallbackThread thread,
    LostEventCallback callback) {
  auto listener = std::make_shared<Listener>();
  listener->filter = std::move(filter);
  listener->thread = thread;
  listener->on_lost = std::move(callback);
  std::lock_guard<std::mutex> lock(state_mutex_);
  listener->id = next_listener_id_++;
  lost_listeners_.push_back(listener);
  all_listeners_.emplace(listener->id, listener);
  return listener->id;
}

DevToolsConnection::ListenerId DevToolsConnection::AddClosedListener(CallbackThread thread,
                                                                     ClosedCallback callback) {
  auto listener = std::make_shared<Listener>();
  listener->thread = thread;
  listener->on_closed = std::move(callback);
  bool already_closed = false;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    listener->id = next_listener_id_++;
    all_listeners_.emplace(listener->id, listener);
    // Decided under the lock with which OnClosed sets closed_ and takes the list, so a listener is
    // either in that list or told right here, and not both.
    if (closed_)
      already_closed = true;
    else
      closed_listeners_.push_back(listener);
  }
  if (already_closed) {
    // With CallbackThread::kTransport this runs the callback on the calling thread, before the
    // caller has the listener's id.
    Deliver(thread, [listener] {
      if (listener->active.load())
        listener->on_closed();
    });
  }
  return listener->id;
}

// Unknown ids, and ids removed before, are ignored. Called on the thread where the callbacks run,
// no further callback starts once this has returned; called on another thread, one that is already
// past its check of |active| may still be running.
void DevToolsConnection::RemoveListener(ListenerId id) {
  std::shared_ptr<Listener> listener;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = all_listeners_.find(id);
    if (it == all_listeners_.end())
      return;
    listener = std::move(it->second);
    all_listeners_.erase(it);
    // Deliveries already posted to another thread hold their own reference to the listener; they
    // check this flag when they run and do nothing.
    listener->active.store(false);
    auto drop = [&](std::vector<std::shared_ptr<Listener>>& list) {
      list.erase(std::remove(list.begin(), list.end(), listener), list.end());
    };
    // The kind of a listener, and so the list it is in, follows from which of its callbacks is
    // set.
    if (listener->on_closed) {
      drop(closed_listeners_);
    } else if (listener->on_lost) {
      drop(lost_listeners_);
    } else if (listener->filter.method.empty()) {
      drop(listeners_any_method_);
    } else {
      auto by_method = listeners_by_method_.find(listener->filter.method);
      if (by_method != listeners_by_method_.end()) {
        drop(by_method->second);
        // An emptied list goes too, so the map does not collect methods nobody listens to.
        if (by_method->second.empty())
          listeners_by_method_.erase(by_method);
      }
    }
  }
  // |listener| (and what its callback holds) is released here, outside the lock.
}

void DevToolsConnection::TransportMain() {
  // Stored before the first read, so that callbacks run from this loop are recognised as being on
  // the transport thread.
  transport_thread_id_.store(GetCurrentThreadId());
  MessageFramer framer;
  std::string reason = "end of data";
  const auto on_message = [this](const char* data, size_t size) { HandleMessage(data, size); };
  const auto on_dropped = [this](const std::string& prefix, const std::string& tail, size_t size,
                                 const char* why) {
    HandleUnreadable(prefix, tail, size, fmt::format("{}: {} bytes", why, size));
  };
  for (;;) {
    // The limit may change while the loop runs. It is passed on between reads, not while the
    // framer is handing out messages.
    if (framer.max_message_bytes() != max_message_bytes_.load())
      framer.set_max_message_bytes(max_message_bytes_.load());
    char* destination = framer.WritePointer(kReadChunkBytes);
    // At most 16 MB per read, which also keeps the size within a DWORD.
    const DWORD wanted = static_cast<DWORD>(std::min<size_t>(framer.WritableBytes(), 1u << 24));
    DWORD read = 0;
    if (!ReadSome(destination, wanted, &read, &reason))
      break;
    // Messages are handled on this thread, so a slow kTransport callback holds up the next read.
    framer.Commit(read, on_message, on_dropped);
  }
  if (framer.buffered_bytes() > 0)
    LogDebug(fmt::format("devtools: {} bytes of an unfinished message dropped",
                         framer.buffered_bytes()));
  LogDebug(fmt::format("devtools: connection closed ({})", reason));
  // Closed here, by the only thread that reads from it, once the loop is over; OnClosed leaves
  // this handle alone, so it does not vanish under a running read.
  CloseHandle(read_pipe_);
  read_pipe_ = INVALID_HANDLE_VALUE;
  // Comes before the thread id is cleared: callbacks run from OnClosed still count as being on the
  // transport thread, where Close and synchronous commands are refused.
  OnClosed(reason.c_str());
  transport_thread_id_.store(0);
}

void DevToolsConnection::HandleMessage(const char* data, size_t size) {
  // Taken before parsing, so the time spent on a large message is not hidden from those who
  // compare it with the time of their callback.
  const int64_t received_ticks = bridge_trace::Now();
  Trace("recv", data, size);
  try {
    // The last argument turns parse exceptions off; bad text gives a discarded value, which is
    // checked instead.
    Json message = Json::parse(data, data + size, nullptr, false);
    if (message.is_discarded()) {
      // Page text with unpaired surrogates (a title, a console message) is still delivered.
      const std::string repaired = ReplaceUnpairedSurrogateEscapes(data, size);
      message = Json::parse(repaired, nullptr, false);
    }
    if (message.is_discarded() || !message.is_object()) {
      LogDebug(fmt::format("devtools: malformed message dropped ({} bytes): {}", size,
                           std::string(data, std::min(size, kTraceBytes))));
      HandleUnreadable(data, size, "malformed");
      return;
    }
    auto id = message.find("id");
    // A member "id" makes it a reply, whatever else it holds; only a message without one is looked
    // at as an event.
    if (id != message.end()) {
      if (id->is_number_integer())
        HandleReply(id->get<CommandId>(), message, received_ticks);
      else
        LogDebug("devtools: reply with a malformed id dropped");
      return;
    }
    auto method = message.find("method");
    if (method != message.end() && method->is_string()) {
      HandleEvent(message, received_ticks);
      return;
    }
    LogDebug(fmt::format("devtools: message of unknown kind dropped: {}",
                         std::string(data, std::min(size, kTraceBytes))));
  } catch (const std::exception& e) {
    LogDebug(fmt::format("devtools: message of {} bytes dropped: {}", size, e.what()));
    HandleUnreadable(data, size, e.what());
  } catch (...) {
    LogDebug("devtools: message dropped: unknown exception");
    HandleUnreadable(data, size, "unknown exception");
  }
}

void DevToolsConnection::HandleUnreadable(const char* data,
                                          size_t size,
                                          const std::string& reason) {
  try {
    // Only the two ends of the text are copied, as the message may be huge. When it is shorter
    // than a limit, that end is the whole text, so head and tail may overlap.
    const size_t head = std::min(size, MessageFramer::kDroppedPrefixBytes);
    const size_t tail = std::min(size, MessageFramer::kDroppedTailBytes);
    HandleUnreadable(std::string(data, head), std::string(data + size - tail, tail), size, reason);
  } catch (const std::exception&) {
    // Not even that much memory: nobody can be told.
  }
}

void DevToolsConnection::HandleUnreadable(const std::string& head,
                                          const std::string& tail,
                                          size_t size,
                                          const std::string& reason) {
  // The head alone tells a reply from an event. A reply is answered with a protocol error, so its
  // caller learns of it now instead of waiting for something that will not come.
  const CommandId id = ReplyIdOf(head.data(), head.size());
  if (!id) {
    HandleLostEvent(head, tail, size, reason);
    return;
  }
  // Even an unreadable reply proves that Chromium has read the command.
  NoteReplyRead(id);
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end())
      return;
    pending = std::move(it->second);
    pending_.erase(it);
  }
  DevToolsResponse response;
  response.status = DevToolsResponse::Status::kProtocolError;
  response.error_message = "the reply could not be read (" + reason + ")";
  LogDebug(fmt::format("devtools: {}", response.Describe(pending.method)));
  Respond(pending.thread, std::move(pending.callback), std::move(response));
}

void DevToolsConnection::HandleLostEvent(const std::string& head,
                                         const std::string& tail,
                                         size_t size,
                                         const std::string& reason) {
  auto event = std::make_shared<LostDevToolsEvent>();
  // Without a method no listener could be matched, so the event is dropped.
  event->method = json_scan::QuotedValueAfter(head, "{\"method\":\"");
  if (event->method.empty())
    return;
  // Looked for in the tail, because the head of a long message can end inside the parameters,
  // before a session id that follows them.
  event->session_id = json_scan::QuotedValueAfter(tail, ",\"sessionId\":\"", true);
  event->head = head;
  event->tail = tail;
  event->size = size;
  event->reason = reason;
  LogDebug(fmt::format("devtools: event {} of session '{}' could not be read ({})", event->method,
                       event->session_id, reason));
  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    for (const auto& listener : lost_listeners_) {
      if (listener->filter.method == event->method &&
          (listener->filter.any_session || listener->filter.session_id == event->session_id))
        targets.push_back(listener);
    }
  }
  for (const auto& listener : targets) {
    Deliver(listener->thread, [listener, event] {
      if (listener->active.load())
        listener->on_lost(*event);
    });
  }
}

void DevToolsConnection::HandleReply(CommandId id, Json& message, int64_t received_ticks) {
  // Done before the look into pending_, so a reply to a command that has already timed out still
  // frees its room in the pipe.
  NoteReplyRead(id);
  Pending pending;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end()) {
      LogDebug(fmt::format("devtools: reply {} dropped: nobody waits for it", id));
      return;
    }
    pending = std::move(it->second);
    pending_.erase(it);
  }
  DevToolsResponse response;
  response.received_ticks = received_ticks;
  auto error = message.find("error");
  if (error != message.end()) {
    response.status = DevToolsResponse::Status::kProtocolError;
    if (error->is_object()) {
      auto code = error->find("code");
      if (code != error->end() && code->is_number_integer())
        response.error_code = code->get<int>();
      auto text = error->find("message");
      if (text != error->end() && text->is_string())
        response.error_message = text->get<std::string>();
      // The data is appended to the message: "Invalid parameters" with data "url: string value
      // expected" becomes "Invalid parameters: url: string value expected".
      auto data = error->find("data");
      if (data != error->end() && data->is_string())
        response.error_message += ": " + data->get<std::string>();
    }
    LogDebug(fmt::format("devtools: {}", response.Describe(pending.method)));
  } else {
    // A reply without an "error" member is a success; if its "result" is missing or not an object,
    // the response keeps its default result.
    response.status = DevToolsResponse::Status::kOk;
    auto result = message.find("result");
    if (result != message.end() && result->is_object())
      response.result = std::move(*result);
  }
  Respond(pending.thread, std::move(pending.callback), std::move(response));
}

void DevToolsConnection::HandleEvent(Json& message, int64_t received_ticks) {
  auto event = std::make_shared<DevToolsEvent>();
  event->received_ticks = received_ticks;
  // HandleMessage has checked that the method is there and is a string.
  event->method = message["method"].get<std::string>();
  auto session = message.find("sessionId");
  if (session != message.end() && session->is_string())
    event->session_id = session->get<std::string>();
  auto params = message.find("params");
  // Listeners get an object in either case: missing parameters, or ones of another type, become an
  // empty object.
  if (params != message.end() && params->is_object())
    event->params = std::move(*params);
  else
    event->params = Json::object();

  std::vector<std::shared_ptr<Listener>> targets;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    // A listener with params_name set also wants that value in the event's "name" parameter, for
    // example "load" for Page.lifecycleEvent; an event without such a string does not match.
    auto matches = [&](const Listener& l) {
      return (l.filter.any_session || l.filter.session_id == event->session_id) &&
             (l.filter.params_name.empty() ||
              json_read::String(event->params, "name") == l.filter.params_name);
    };
    auto by_method = listeners_by_method_.find(event->method);
    if (by_method != listeners_by_method_.end()) {
      for (const auto& listener : by_method->second) {
        if (matches(*listener))
          targets.push_back(listener);
      }
    }
    for (const auto& listener : listeners_any_method_) {
      if (matches(*listener))
        targets.push_back(listener);
    }
  }
  // Works on copies of the references, outside the lock, because a callback may send a command or
  // remove a listener, and both take state_mutex_. The targets share one event object, and those
  // registered for the method come before those for any method.
  for (const auto& listener : targets) {
    Deliver(listener->thread, [listener, event] {
      if (listener->active.load())
        listener->on_event(*event);
    });
  }
}

// Ends the connection from any thread; all calls but the first return without effect. The order
// matters: the flags go first, so no new command can register, then the pipes are closed, and only
// then are the callbacks told.
void DevToolsConnection::OnClosed(const char* reason) {
  std::unordered_map<CommandId, Pending> pending;
  std::vector<std::shared_ptr<Listener>> closed_listeners;
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (closed_)
      return;
    closed_ = true;
    connected_ = false;
    // Taken over in the same locked step that clears connected_, so a command is either in this
    // batch or refused by SendCommand.
    pending.swap(pending_);
    closed_listeners.swap(closed_listeners_);
  }
  closed_cv_.notify_all();
  // A write waiting for room gives up, so the lock below comes free; the read ends too.
  StopReading();
  {
    std::lock_guard<std::mutex> lock(write_mutex_);
    if (write_pipe_ != INVALID_HANDLE_VALUE) {
      // Closed under write_mutex_, so no write is using the handle; the invalid value makes later
      // calls of WriteFramed return false.
      CloseHandle(write_pipe_);
      write_pipe_ = INVALID_HANDLE_VALUE;
    }
    if (fast_write_pipe_ != INVALID_HANDLE_VALUE) {
      CloseHandle(fast_write_pipe_);
      fast_write_pipe_ = INVALID_HANDLE_VALUE;
    }
  }
  if (!pending.empty())
    LogDebug(fmt::format("devtools: {} command(s) lost with the connection", pending.size()));
  for (auto& entry : pending) {
    Respond(entry.second.thread, std::move(entry.second.callback),
            Failure(DevToolsResponse::Status::kConnectionLost, reason));
  }
  for (const auto& listener : closed_listeners) {
    Deliver(listener->thread, [listener] {
      if (listener->active.load())
        listener->on_closed();
    });
  }
}

// Reads at least one byte and returns true, or returns false with |reason| set, which ends the
// transport loop.
bool DevToolsConnection::ReadSome(char* buffer, DWORD size, DWORD* read, std::string* reason) {
  *read = 0;
  if (interrupt_read_) {
    // A synchronous read end: the read waits in the system until data comes or the other end
    // closes; StopReading interrupts it.
    const BOOL ok = ReadFile(read_pipe_, buffer, size, read, nullptr);
    const DWORD error = ok ? ERROR_HANDLE_EOF : GetLastError();  // read 0: the end of data
    // Looked at before the result, since an interrupted read can fail in several ways; data that
    // arrives together with the stop is dropped.
    if (stopping_.load()) {
      *reason = "closed by the engine";
      return false;
    }
    if (!ok || *read == 0) {
      *reason = ReadEndReason(error);
      return false;
    }
    return true;
  }
  OVERLAPPED overlapped = {};
  // The byte count is not asked for here but from GetOverlappedResult, which serves both a read
  // that finished at once and one that was pending.
  if (!ReadFile(read_pipe_, buffer, size, nullptr, &overlapped)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      *reason = ReadEndReason(error);
      return false;
    }
    if (WaitForIo(read_pipe_, overlapped, stop_event_, INFINITE) != WAIT_OBJECT_0) {
      CancelIoEx(read_pipe_, &overlapped);
      // Waits until the cancelled read has really ended. Until then the system may write into
      // |buffer| and |overlapped|, and the latter is on this stack frame.
      GetOverlappedResult(read_pipe_, &overlapped, read, TRUE);
      *reason = "closed by the engine";
      return false;
    }
  }
  if (!GetOverlappedResult(read_pipe_, &overlapped, read, FALSE)) {
    *reason = ReadEndReason(GetLastError());
    return false;
  }
  if (*read == 0) {
    *reason = "end of data";
    return false;
  }
  return true;
}

bool DevToolsConnection::WriteMessage(const std::string& text, CommandId id) {
  // OnClosed locks write_mutex_, which WriteFramed holds, so a stall is only reported through this
  // flag and acted on after the lock is free.
  bool stalled = false;
  const bool written = WriteFramed(text, id, &stalled);
  // Part of a message may be in the pipe: nothing after it could be read any more.
  if (stalled)
    OnClosed("Chromium stopped taking input");
  return written;
}

// Raises the count of bytes Chromium is known to have read. The pipe keeps its order, so a reply
// to a command that ended at byte 900 shows that all 900 bytes have left the pipe.
void DevToolsConnection::NoteReplyRead(CommandId id) {
  if (!fast_write_room_)
    return;
  uint64_t end = 0;
  {
    std::lock_guard<std::mutex> lock(write_ends_mutex_);
    auto it = write_ends_.find(id);
    if (it == write_ends_.end())
      return;
    end = it->second;
    write_ends_.erase(it);
  }
  uint64_t known = read_by_chromium_.load();
  // Only moves the count up, as replies may come out of order: with 900 known, a reply for a
  // command ending at 500 changes nothing. A failed exchange reloads |known|, and the loop
  // compares again.
  while (known < end && !read_by_chromium_.compare_exchange_weak(known, end)) {
  }
}

bool DevToolsConnection::WriteFramed(const std::string& text, CommandId id, bool* stalled) {
  // Held for the whole message, so messages from several threads do not mix in the pipe.
  std::lock_guard<std::mutex> lock(write_mutex_);
  if (write_pipe_ == INVALID_HANDLE_VALUE)
    return false;
  const uint64_t frame = text.size() + 1;
  if (fast_write_room_ && fast_write_pipe_ != INVALID_HANDLE_VALUE) {
    {
      // Noted before the write, because the reply may be read before the write call returns.
      std::lock_guard<std::mutex> ends(write_ends_mutex_);
      write_ends_[id] = written_ + frame;
    }
    // Everything in the pipe was written after the last answered command; so the write below
    // finds room without waiting.
    const uint64_t unread = written_ - std::min(written_, read_by_chromium_.load());
    if (unread + frame <= fast_write_room_) {
      DWORD done = 0;
      const BOOL ok =
          WriteFile(fast_write_pipe_, text.c_str(), static_cast<DWORD>(frame), &done, nullptr);
      if (!ok || done != frame) {
        LogDebug(fmt::format("devtools: write to the pipe failed ({})", GetLastError()));
        return false;
      }
      written_ += frame;
      return true;
    }
  }
  written_ += frame;  // counted before it is in the pipe: a failed write closes the connection
  // The string's terminating NUL is the message's frame end.
  const char* data = text.c_str();
  size_t left = text.size() + 1;
  while (left > 0) {
    // Goes out in pieces of at most 1 MB: 2500000 bytes need at least three, the last of 402848.
    // Each piece gets the full stall limit, so the limit bounds the time without progress, not the
    // time for the whole message.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(left, 1u << 20));
    OVERLAPPED overlapped = {};
    DWORD written = 0;
    if (!WriteFile(write_pipe_, data, chunk, nullptr, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        LogDebug(fmt::format("devtools: write to the pipe failed ({})", GetLastError()));
        return false;
      }
      // Chromium reads slowly, or not at all any more: wait for room, or for the end.
      const DWORD limit = write_stall_limit_ms_.load();
      const DWORD waited = WaitForIo(write_pipe_, overlapped, stop_event_, limit);
      if (waited != WAIT_OBJECT_0) {
        CancelIoEx(write_pipe_, &overlapped);
        // As in ReadSome, |overlapped| must stay valid until the cancelled write has ended.
        GetOverlappedResult(write_pipe_, &overlapped, &written, TRUE);
        // Only a timeout counts as a stall; after a stop request the connection is being closed
        // already.
        if (waited == WAIT_TIMEOUT) {
          LogDebug(
              fmt::format("devtools: Chromium took nothing from the pipe for {} ms; the "
                          "connection is given up",
                          limit));
          *stalled = true;
        } else {
          LogDebug("devtools: write given up: the connection is closing");
        }
        return false;
      }
    }
    // Zero bytes written counts as a failure, as the loop would make no progress. A partial write
    // is fine: the next round goes on behind it.
    if (!GetOverlappedResult(write_pipe_, &overlapped, &written, FALSE) || written == 0) {
      LogDebug(fmt::format("devtools: write to the pipe failed ({})", GetLastError()));
      return false;
    }
    data += written;
    left -= written;
  }
  return true;
}

// Runs |work| in place for kTransport and posts it to a CEF thread otherwise. In place means on
// the current thread, which is the caller's when SendCommand fails or when Close does the closing.
// Exceptions are caught only for work run in place.
void DevToolsConnection::Deliver(CallbackThread thread, std::function<void()> work) {
  if (thread == CallbackThread::kTransport) {
    try {
      work();
    } catch (...) {
      LogDebug("devtools: a transport-thread callback threw an exception");
    }
    return;
  }
  const CefThreadId target = thread == CallbackThread::kUI ? TID_UI : TID_IO;
  // When the post fails the work is dropped, so a callback meant for a CEF thread may not come
  // during shutdown.
  if (!CefPostTask(target, CefCreateClosureTask(std::move(work))))
    LogDebug("devtools: callback dropped: its thread no longer runs");
}

void DevToolsConnection::Respond(CallbackThread thread,
                                 ResponseCallback callback,
                                 DevToolsResponse response) {
  if (!callback)
    return;
  // The closure becomes a std::function, which must be copyable; sharing the response lets it be
  // copied without copying a possibly large result. The work runs once, so the callback can be
  // given the response by move.
  auto shared = std::make_shared<DevToolsResponse>(std::move(response));
  Deliver(thread, [callback = std::move(callback), shared]() { callback(std::move(*shared)); });
}

void DevToolsConnection::Trace(const char* direction, const char* data, size_t size) const {
  if (!trace_)
    return;
  std::string text(data, std::min(size, kTraceBytes));
  if (size > kTraceBytes)
    text += fmt::format("... ({} bytes)", size);
  LogDebug(fmt::format("devtools {} {}", direction, text));
}

}  // namespace dzengine
