// DevToolsConnection against a scripted peer over in-process pipes: replies, events, framing,
// threads, timeouts and the pipe closing.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "fake_devtools_peer.h"
#include "include/cef_task.h"
#include "include/wrapper/cef_closure_task.h"
#include "src/devtools/devtools_connection.h"
#include "src/threads/engine_threads.h"

namespace {

using dzengine::CallbackThread;
using dzengine::DevToolsConnection;
using dzengine::DevToolsEvent;
using dzengine::DevToolsResponse;
using dzengine::EventFilter;
using dzengine::Json;
using Status = DevToolsResponse::Status;

// Callbacks run on engine threads, so the tests poll a condition rather than join anything. The
// result must be checked, as running out of time only returns false.
bool WaitFor(const std::function<bool()>& done, DWORD timeout_ms) {
  return testwait::WaitUntil(done, timeout_ms, 2);
}

// A DevTools pipe message ends with a NUL byte. The byte is added as a one-character string
// because appending the literal "\0" would add nothing: a C string ends at its first NUL.
std::string Frame(const std::string& text) {
  return text + std::string(1, '\0');
}

// Every test gets fresh engine threads and its own connection on the peer's pipe ends. The test
// thread plays the other side of the protocol, either directly through |peer_| or through the
// responder thread.
class DevToolsConnectionTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dzengine::StartEngineThreads());
    connection_ = DevToolsConnection::Create(peer_.engine_read(), peer_.engine_write());
    ASSERT_TRUE(connection_->Start());
  }
  // The order matters. The responder goes first because it uses |peer_|; then the peer's stream
  // ends and the connection closes. The engine threads go last, since callbacks are delivered on
  // them. Close also has to cope with connections that a test has already closed.
  void TearDown() override {
    StopResponder();
    peer_.ClosePeerWrite();
    connection_->Close(5000);
    connection_.reset();
    dzengine::StopEngineThreads();
  }

  // Answers commands on a thread of its own: |rule| gets each command and answers it (or not).
  void StartResponder(std::function<void(const Json&)> rule) {
    // The thread runs until TearDown, after the test body has returned. A rule that captures the
    // test's locals by reference therefore must not be given a command once the body is over.
    responder_ = std::thread([this, rule] {
      while (!stop_responder_) {
        // The short wait bounds how long StopResponder can block: without a command the loop comes
        // round to the stop flag about every 50 ms.
        Json command = peer_.NextCommand(50);
        if (!command.is_null())
          rule(command);
      }
    });
  }
  // Works without a responder too, as a default-constructed thread is not joinable. The flag is
  // never cleared, so a test cannot start a second responder after stopping the first.
  void StopResponder() {
    stop_responder_ = true;
    if (responder_.joinable())
      responder_.join();
  }

  // Declared before |connection_| so that it is destroyed after it: the connection was created on
  // this object's pipe ends.
  testing_devtools::FakeDevToolsPeer peer_;
  std::shared_ptr<DevToolsConnection> connection_;
  std::thread responder_;
  std::atomic<bool> stop_responder_{false};
};

TEST_F(DevToolsConnectionTest, SyncCommandsGetResultsAndProtocolErrors) {
  // The rule runs on the responder thread while the test thread reads |seen| further down.
  std::mutex mutex;
  std::vector<Json> seen;
  StartResponder([&](const Json& command) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      // Recorded before the answer is sent, so once SendCommandSync has returned its command is
      // certain to be in |seen|.
      seen.push_back(command);
    }
    const std::string method = command["method"];
    if (method == "Test.ok")
      peer_.Reply(command, {{"echo", command["params"]["value"]}});
    else if (method == "Test.fail")
      peer_.Send({{"id", command["id"]},
                  {"error", {{"code", -32601}, {"message", "'Test.fail' wasn't found"}}}});
  });

  // The value is "h" and a two-byte UTF-8 character. It has to survive JSON encoding, the pipe and
  // the echo byte for byte.
  DevToolsResponse ok =
      connection_->SendCommandSync("Test.ok", {{"value", "h\xc3\xa9"}}, "SESSION-1", 10000);
  ASSERT_TRUE(ok.ok()) << ok.Describe("Test.ok");
  EXPECT_EQ(ok.result["echo"], "h\xc3\xa9");

  // Null parameters and an empty session must leave their members out of the message altogether,
  // not send null or "". The checks on seen[1] below depend on this call.
  DevToolsResponse failed = connection_->SendCommandSync("Test.fail", nullptr, "", 10000);
  EXPECT_EQ(failed.status, Status::kProtocolError);
  EXPECT_EQ(failed.error_code, -32601);
  EXPECT_EQ(failed.error_message, "'Test.fail' wasn't found");

  std::lock_guard<std::mutex> lock(mutex);
  // Exactly two also shows that the connection sends no commands of its own when it starts.
  ASSERT_EQ(seen.size(), 2u);
  // What went over the pipe: an integer id, the method, the session only when given.
  EXPECT_TRUE(seen[0]["id"].is_number_integer());
  EXPECT_EQ(seen[0]["sessionId"], "SESSION-1");
  EXPECT_EQ(seen[0]["params"]["value"], "h\xc3\xa9");
  EXPECT_FALSE(seen[1].contains("sessionId"));
  EXPECT_FALSE(seen[1].contains("params"));
  // Replies are matched to commands by id, so two commands must not share one.
  EXPECT_NE(seen[0]["id"], seen[1]["id"]);
}

// The thread is checked inside each callback, the only place where the answer means anything. Each
// one sets its flag before it raises |done|, so a count of 3 guarantees that all three flags are
// final.
TEST_F(DevToolsConnectionTest, CallbacksRunOnTheThreadTheCallerChose) {
  StartResponder([&](const Json& command) { peer_.Reply(command, Json::object()); });
  std::atomic<int> done{0};
  std::atomic<bool> ui_ok{false}, io_ok{false}, transport_ok{false};
  connection_->SendCommand("A.ui", nullptr, "", CallbackThread::kUI, [&](DevToolsResponse r) {
    ui_ok = r.ok() && CefCurrentlyOn(TID_UI);
    ++done;
  });
  connection_->SendCommand("A.io", nullptr, "", CallbackThread::kIO, [&](DevToolsResponse r) {
    io_ok = r.ok() && CefCurrentlyOn(TID_IO);
    ++done;
  });
  connection_->SendCommand("A.transport", nullptr, "", CallbackThread::kTransport,
                           [&](DevToolsResponse r) {
                             transport_ok = r.ok() && connection_->OnTransportThread();
                             ++done;
                           });
  ASSERT_TRUE(WaitFor([&] { return done == 3; }, 10000));
  EXPECT_TRUE(ui_ok);
  EXPECT_TRUE(io_ok);
  EXPECT_TRUE(transport_ok);
}

// A listener for one binding's calls is not given another binding's, nor events without a
// name; one without a name given hears them all.
TEST_F(DevToolsConnectionTest, AListenerForOneNameHearsOnlyEventsOfThatName) {
  std::mutex mutex;
  std::vector<int> named, any_name;
  auto listen = [&](const std::string& name, std::vector<int>* into) {
    // The fields are method, session, any-session and name. An empty name switches the name check
    // off, while a given one is compared with the "name" in the event's parameters.
    EventFilter filter{"Runtime.bindingCalled", "S1", false, name};
    // |into| is captured by value because it is a parameter of |listen| and is gone when that
    // returns, long before the first event. The mutex outlives the wait and can be held by
    // reference.
    connection_->AddEventListener(filter, CallbackThread::kUI, [&, into](const DevToolsEvent& e) {
      std::lock_guard<std::mutex> lock(mutex);
      into->push_back(e.params.value("n", -1));
    });
  };
  listen("mine", &named);
  listen("", &any_name);
  std::string burst;
  for (const char* event :
       {R"({"method":"Runtime.bindingCalled","sessionId":"S1","params":{"name":"mine","n":1}})",
        R"({"method":"Runtime.bindingCalled","sessionId":"S1","params":{"name":"other","n":2}})",
        R"({"method":"Runtime.bindingCalled","sessionId":"S1","params":{"n":3}})",
        R"({"method":"Runtime.bindingCalled","sessionId":"S1","params":{"name":7,"n":4}})",
        R"({"method":"Runtime.bindingCalled","sessionId":"S2","params":{"name":"mine","n":5}})",
        R"({"method":"Runtime.bindingCalled","sessionId":"S1","params":{"name":"mine","n":6}})"})
    burst += Frame(event);
  // Of the six events, 1 and 6 match both filters. Number 2 has another name, 3 has none and 4 has
  // a number for a name, so these reach only the listener without a name. Number 5 belongs to
  // session S2 and reaches neither.
  ASSERT_TRUE(peer_.SendRaw(burst));
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Number 6 is last on the wire, so when it has arrived any wrongly delivered 5 would
        // already be in the list before it.
        return !any_name.empty() && any_name.back() == 6;
      },
      10000));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(named, (std::vector<int>{1, 6}));  // both on the UI thread, in wire order
  EXPECT_EQ(any_name, (std::vector<int>{1, 2, 3, 4, 6}));
}

TEST_F(DevToolsConnectionTest, EventsReachTheMatchingListenersInWireOrder) {
  std::mutex mutex;
  std::vector<std::string> browser_a, session_a, every, session_all, ui_sequence;
  auto record = [&](std::vector<std::string>& into, const DevToolsEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    // Gives entries such as "Page.a@S1#2". An event without a session has nothing after the "@",
    // and one without "n" ends in "#-1".
    into.push_back(e.method + "@" + e.session_id + "#" + std::to_string(e.params.value("n", -1)));
  };
  // An empty session in a filter means events that carry no session, not events of any session.
  // This listener must therefore hear number 1 and not number 2.
  connection_->AddEventListener({"Page.a", ""}, CallbackThread::kUI,
                                [&](const DevToolsEvent& e) { record(browser_a, e); });
  connection_->AddEventListener({"Page.a", "S1"}, CallbackThread::kUI,
                                [&](const DevToolsEvent& e) { record(session_a, e); });
  // Hearing every session takes the explicit flag; the empty method left by default matches any
  // method.
  EventFilter any;
  any.any_session = true;
  connection_->AddEventListener(any, CallbackThread::kIO, [&](const DevToolsEvent& e) {
    EXPECT_TRUE(CefCurrentlyOn(TID_IO));
    record(every, e);
  });
  connection_->AddEventListener({"", "S1"}, CallbackThread::kUI, [&](const DevToolsEvent& e) {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    record(session_all, e);
    // Shares one list with the reply callback below, which makes the order between a reply and the
    // events visible.
    record(ui_sequence, e);
  });

  // A reply posted to the UI thread comes before the event that followed it on the wire.
  connection_->SendCommand("Target.attachToTarget", nullptr, "", CallbackThread::kUI,
                           [&](DevToolsResponse) {
                             std::lock_guard<std::mutex> lock(mutex);
                             ui_sequence.push_back("reply");
                           });
  // No responder runs in this test. The test takes the command itself so that it can put the reply
  // and the events into one write, with the reply first.
  Json command = peer_.NextCommand();
  ASSERT_FALSE(command.is_null());
  std::string burst = Frame(Json({{"id", command["id"]}, {"result", Json::object()}}).dump());
  burst += Frame(R"({"method":"Page.a","params":{"n":1}})");
  burst += Frame(R"({"method":"Page.a","sessionId":"S1","params":{"n":2}})");
  burst += Frame(R"({"method":"Page.b","sessionId":"S1","params":{"n":3}})");
  // Has a session nobody named and no parameters: only the any-session listener gets it, as
  // "Other@S2#-1".
  burst += Frame(R"({"method":"Other","sessionId":"S2"})");
  // Last on the wire, so last on each thread: once it is there, everything else is too.
  burst += Frame(R"({"method":"End","sessionId":"S1"})");
  ASSERT_TRUE(peer_.SendRaw(burst));

  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // The two lists are filled on different threads, IO and UI, whose progress is independent,
        // so the end marker has to be seen on both.
        return !every.empty() && every.back() == "End@S1#-1" && !session_all.empty() &&
               session_all.back() == "End@S1#-1";
      },
      10000));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(browser_a, (std::vector<std::string>{"Page.a@#1"}));
  EXPECT_EQ(session_a, (std::vector<std::string>{"Page.a@S1#2"}));
  EXPECT_EQ(every, (std::vector<std::string>{"Page.a@#1", "Page.a@S1#2", "Page.b@S1#3",
                                             "Other@S2#-1", "End@S1#-1"}));
  EXPECT_EQ(session_all, (std::vector<std::string>{"Page.a@S1#2", "Page.b@S1#3", "End@S1#-1"}));
  // "Page.a@#1" is absent because the listener that writes this list hears session S1 only.
  EXPECT_EQ(ui_sequence,
            (std::vector<std::string>{"reply", "Page.a@S1#2", "Page.b@S1#3", "End@S1#-1"}));
}

TEST_F(DevToolsConnectionTest, FramingSurvivesSplitsBatchesGarbageAndLargeMessages) {
  std::mutex mutex;
  std::vector<std::string> got;
  // Matches any method in any session, so a malformed message that was wrongly passed on as an
  // event would show up in |got|.
  connection_->AddEventListener({"", "", true}, CallbackThread::kIO, [&](const DevToolsEvent& e) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto data = e.params.find("data");
    // Keeps the length of the data instead of the data, 0 when there is none. The 3 MB message is
    // then compared as "Big:3145728".
    got.push_back(e.method + ":" +
                  std::to_string(data != e.params.end() ? data->get<std::string>().size() : 0));
  });

  // Things that are no message the engine wants: dropped, and the stream goes on.
  ASSERT_TRUE(peer_.SendRaw(Frame("not json at all") + Frame("[1,2,3]") +
                            Frame(R"({"id":987654,"result":{}})") + Frame(R"({"id":"x"})") +
                            Frame(R"({"foo":1})") + Frame(R"({"method":7})") + Frame("") +
                            Frame("{\"method\":\"Bad.utf8\",\"params\":{\"s\":\"\xff\xfe\"}}")));
  // One message written a byte at a time.
  const std::string split = Frame(R"({"method":"Split","params":{"data":"abcdef"}})");
  // The message is complete only when the final NUL arrives, so the reader has to keep the partial
  // text between reads.
  for (char c : split)
    ASSERT_TRUE(peer_.SendRaw(std::string(1, c)));
  // Several in one write, then one of 3 MB (more than any single read).
  ASSERT_TRUE(peer_.SendRaw(Frame(R"({"method":"B1"})") + Frame(R"({"method":"B2"})") +
                            Frame(R"({"method":"B3"})")));
  // 3 * 1024 * 1024 is 3145728 bytes, the number expected in the list below.
  const std::string big(3 * 1024 * 1024, 'x');
  ASSERT_TRUE(peer_.Send({{"method", "Big"}, {"params", {{"data", big}}}}));
  ASSERT_TRUE(peer_.SendRaw(Frame(R"({"method":"After"})")));

  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        // Split, B1, B2, B3, Big and After make six. The malformed frames before them add nothing.
        return got.size() == 6;
      },
      20000));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(
      got, (std::vector<std::string>{"Split:6", "B1:0", "B2:0", "B3:0", "Big:3145728", "After:0"}));
  // Bad input costs only the message it is in, never the connection.
  EXPECT_TRUE(connection_->IsConnected());
}

TEST_F(DevToolsConnectionTest, PipeClosingFailsEveryWaiterAtOnce) {
  // Nothing is ever answered; the peer goes away while commands wait.
  std::atomic<int> async_lost{0};
  for (CallbackThread thread : {CallbackThread::kUI, CallbackThread::kIO}) {
    // |thread| is captured by value, as the loop variable is gone by the time the answer comes.
    connection_->SendCommand("Never.answered", nullptr, "", thread,
                             [&, thread](DevToolsResponse r) {
                               if (r.status == Status::kConnectionLost &&
                                   CefCurrentlyOn(thread == CallbackThread::kUI ? TID_UI : TID_IO))
                                 ++async_lost;
                             });
  }
  std::atomic<bool> told_closed{false};
  connection_->AddClosedListener(CallbackThread::kUI,
                                 [&] { told_closed = CefCurrentlyOn(TID_UI); });

  // The pipe has to be closed from another thread because this one is about to block in
  // SendCommandSync. The delay lets that call get into its wait first.
  std::thread closer([this] {
    Sleep(300);
    peer_.ClosePeerWrite();
  });
  const DWORD start = GetTickCount();
  // The timeout is far above the 10 seconds allowed below, so a quick return can only come from
  // the pipe closing.
  DevToolsResponse sync = connection_->SendCommandSync("Never.answered", nullptr, "", 60000);
  const DWORD waited = GetTickCount() - start;
  closer.join();
  EXPECT_EQ(sync.status, Status::kConnectionLost);
  EXPECT_LT(waited, 10000u);
  // The other answers are posted to their own threads and may arrive after the synchronous call
  // has returned.
  ASSERT_TRUE(WaitFor([&] { return async_lost == 2 && told_closed; }, 10000));
  EXPECT_FALSE(connection_->IsConnected());
  EXPECT_TRUE(connection_->WaitUntilClosed(0));

  // Afterwards: refused at once, and late closed listeners are still told.
  EXPECT_EQ(connection_->SendCommandSync("Late", nullptr, "", 60000).status, Status::kNotConnected);
  std::atomic<bool> late_told{false};
  connection_->AddClosedListener(CallbackThread::kIO, [&] { late_told = true; });
  std::atomic<bool> late_refused{false};
  // A command that is refused gets id 0, yet its callback still runs. The status tells the cases
  // apart: kConnectionLost for commands that were waiting when the pipe closed, kNotConnected for
  // those made afterwards.
  EXPECT_EQ(connection_->SendCommand(
                "Late", nullptr, "", CallbackThread::kUI,
                [&](DevToolsResponse r) { late_refused = r.status == Status::kNotConnected; }),
            0);
  EXPECT_TRUE(WaitFor([&] { return late_told && late_refused; }, 10000));
}

TEST_F(DevToolsConnectionTest, SyncTimeoutEndsTheWaitAndALateReplyIsDropped) {
  const DWORD start = GetTickCount();
  DevToolsResponse r = connection_->SendCommandSync("Slow.method", nullptr, "", 300);
  const DWORD waited = GetTickCount() - start;
  EXPECT_EQ(r.status, Status::kTimeout);
  // GetTickCount moves in steps of some 10 to 16 ms, so the measured time can fall a little short
  // of the real one. The margin allows for that: a reading of 285 passes as 305.
  EXPECT_GE(waited + 20, 300u);
  EXPECT_LT(waited, 5000u);

  // The timed-out command is still queued at the peer. It is taken here, before the responder
  // starts, so that its late reply is on the pipe ahead of the reply to "Next".
  Json slow = peer_.NextCommand();
  ASSERT_FALSE(slow.is_null());
  ASSERT_TRUE(peer_.Reply(slow, {{"late", true}}));  // nobody waits for it any more

  StartResponder([&](const Json& command) { peer_.Reply(command, {{"fine", true}}); });
  DevToolsResponse next = connection_->SendCommandSync("Next", nullptr, "", 10000);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next.result["fine"]);
  // Had the late reply been given to the next waiter, this member would be present.
  EXPECT_FALSE(next.result.contains("late"));
}

// Answers come by way of the transport thread, so a synchronous wait there would hold up the very
// thread it depends on. The call has to return kRefused at once; the 10-second bound is well below
// its own 60-second timeout.
TEST_F(DevToolsConnectionTest, SyncCommandsAreRefusedOnTheTransportThread) {
  std::atomic<int> status{-1};
  connection_->AddEventListener(
      {"Trigger", ""}, CallbackThread::kTransport, [&](const DevToolsEvent&) {
        status = static_cast<int>(connection_->SendCommandSync("X", nullptr, "", 60000).status);
      });
  ASSERT_TRUE(peer_.SendRaw(Frame(R"({"method":"Trigger"})")));
  ASSERT_TRUE(WaitFor([&] { return status != -1; }, 10000));
  EXPECT_EQ(status, static_cast<int>(Status::kRefused));
}

TEST_F(DevToolsConnectionTest, ARemovedListenerGetsNothingMore) {
  std::atomic<int> removed_count{0};
  std::atomic<bool> sentinel{false};
  const auto id = connection_->AddEventListener({"Ev", ""}, CallbackThread::kUI,
                                                [&](const DevToolsEvent&) { ++removed_count; });
  connection_->AddEventListener({"Sentinel", ""}, CallbackThread::kUI,
                                [&](const DevToolsEvent&) { sentinel = true; });
  ASSERT_TRUE(peer_.SendRaw(Frame(R"({"method":"Ev"})")));
  // Shows that the listener works at all, without which the silence after its removal would prove
  // nothing.
  ASSERT_TRUE(WaitFor([&] { return removed_count == 1; }, 10000));

  // Removed on its own thread while more of its events are already on their way.
  ASSERT_TRUE(peer_.SendRaw(Frame(R"({"method":"Ev"})") + Frame(R"({"method":"Ev"})")));
  std::atomic<bool> removed{false};
  // Removal runs on the thread that also runs the listener, so no call can be halfway through when
  // it happens. The count read after |removed| is set is therefore final.
  ASSERT_TRUE(CefPostTask(TID_UI, CefCreateClosureTask([&] {
                            connection_->RemoveListener(id);
                            removed = true;
                          })));
  ASSERT_TRUE(WaitFor([&] { return removed.load(); }, 10000));
  const int after_removal = removed_count;
  // The sentinel follows the extra event on the wire and is delivered on the same thread. Once it
  // has been heard, a call for that event would have been made already.
  ASSERT_TRUE(peer_.SendRaw(Frame(R"({"method":"Ev"})") + Frame(R"({"method":"Sentinel"})")));
  ASSERT_TRUE(WaitFor([&] { return sentinel.load(); }, 10000));
  EXPECT_EQ(removed_count, after_removal);
  // How many of the two events under way got in before the removal depends on timing, so the count
  // may be 1, 2 or 3.
  EXPECT_LE(after_removal, 3);
}

TEST_F(DevToolsConnectionTest, ConcurrentSendersEachGetTheirOwnReply) {
  StartResponder([&](const Json& command) {
    peer_.Reply(command, {{"n", command["params"]["n"]}});
  });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 150;
  std::atomic<int> matched{0}, answered{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Unique over all senders, since i stays below 1000: thread 0 sends 0 to 149 and thread 3
        // sends 3000 to 3149. A reply given to the wrong callback would not match.
        const int n = t * 1000 + i;
        // The padding grows from 0 to 149 * 37 = 5513 bytes, so messages of many lengths compete
        // for the pipe. If two writes were mixed, the framing would break and answers would go
        // missing.
        connection_->SendCommand("Echo.n", {{"n", n}, {"pad", std::string(i * 37, 'p')}}, "",
                                 CallbackThread::kIO, [&, n](DevToolsResponse r) {
                                   if (r.ok() && r.result["n"] == n)
                                     ++matched;
                                   ++answered;
                                 });
      }
    });
  }
  for (auto& sender : senders)
    sender.join();
  // 4 * 150 = 600 answers. |matched| is raised before |answered|, so it is final when this count
  // is reached. The wait also keeps the counters alive until the last callback has used them.
  ASSERT_TRUE(WaitFor([&] { return answered == kThreads * kPerThread; }, 30000));
  EXPECT_EQ(matched, kThreads * kPerThread);
}

TEST_F(DevToolsConnectionTest, CloseEndsTheConnectionWhileThePeerKeepsItsEndsOpen) {
  std::atomic<int> status{-1};
  std::thread waiter([&] {
    status = static_cast<int>(connection_->SendCommandSync("Never", nullptr, "", 60000).status);
  });
  // Once the peer has the command, it is known to be sent and unanswered, so Close meets a real
  // waiter instead of racing with the send.
  ASSERT_FALSE(peer_.NextCommand().is_null());
  const DWORD start = GetTickCount();
  connection_->Close(10000);
  // Half of the limit given to Close, so merely running out that limit would fail here.
  EXPECT_LT(GetTickCount() - start, 5000u);
  waiter.join();
  EXPECT_EQ(status, static_cast<int>(Status::kConnectionLost));
  EXPECT_FALSE(connection_->IsConnected());
}

// As with Chromium's FIFO under Wine, where a reader always remains: the peer reads nothing, so
// a large command fills the pipe and its write waits; then the peer's stream ends.
TEST(DevToolsConnectionStuckWriteTest, AWriteWaitingForRoomGivesUpWhenTheConnectionCloses) {
  // No fixture here, because its peer reads commands. The inner block destroys the connection and
  // the peer before the engine threads are stopped.
  ASSERT_TRUE(dzengine::StartEngineThreads());
  {
    testing_devtools::FakeDevToolsPeer peer(/*read_commands=*/false);
    auto connection = DevToolsConnection::Create(peer.engine_read(), peer.engine_write());
    ASSERT_TRUE(connection->Start());
    std::atomic<bool> sent{false};
    std::atomic<int> status{-1};
    // SendCommand writes on the caller's thread and blocks while the pipe is full. It gets a
    // thread of its own so that the test can end the peer's stream meanwhile.
    std::thread sender([&] {
      connection->SendCommand("Big", {{"data", std::string(4 * 1024 * 1024, 'b')}}, "",
                              CallbackThread::kTransport,
                              [&](DevToolsResponse r) { status = static_cast<int>(r.status); });
      sent = true;
    });
    Sleep(300);
    EXPECT_FALSE(sent.load());  // still waiting for room
    peer.ClosePeerWrite();      // the engine's read side ends
    // Nobody has read anything, so the write can only return by being given up.
    EXPECT_TRUE(WaitFor([&] { return sent.load(); }, 10000));
    sender.join();
    // The answer comes from the transport thread once it has seen the stream end.
    EXPECT_TRUE(WaitFor([&] { return status.load() != -1; }, 10000));
    EXPECT_EQ(status, static_cast<int>(Status::kConnectionLost));
    const DWORD start = GetTickCount();
    connection->Close(10000);
    EXPECT_LT(GetTickCount() - start, 5000u);
  }
  dzengine::StopEngineThreads();
}

// A peer that takes nothing at all, for longer than the engine waits: the connection closes, so
// no sender waits for ever and the half-written message is never followed by another.
TEST(DevToolsConnectionStuckWriteTest, APeerThatTakesNothingForTooLongClosesTheConnection) {
  ASSERT_TRUE(dzengine::StartEngineThreads());
  {
    testing_devtools::FakeDevToolsPeer peer(/*read_commands=*/false);
    auto connection = DevToolsConnection::Create(peer.engine_read(), peer.engine_write());
    // Set before Start and kept short so that the test need not sit through the normal limit.
    connection->SetWriteStallLimit(500);
    ASSERT_TRUE(connection->Start());
    std::atomic<int> status{-1};
    std::thread sender([&] {
      connection->SendCommand("Big", {{"data", std::string(4 * 1024 * 1024, 'b')}}, "",
                              CallbackThread::kTransport,
                              [&](DevToolsResponse r) { status = static_cast<int>(r.status); });
    });
    // Neither end of the pipe is closed by the test, so an answer can come only from the
    // connection giving up on the write.
    EXPECT_TRUE(WaitFor([&] { return status.load() != -1; }, 10000));
    sender.join();
    EXPECT_EQ(status, static_cast<int>(Status::kConnectionLost));
    // The callback may run while the connection is still closing, hence a wait here and not a
    // plain check.
    EXPECT_TRUE(connection->WaitUntilClosed(5000));
    EXPECT_FALSE(connection->IsConnected());
    connection->Close(5000);
  }
  dzengine::StopEngineThreads();
}

}  // namespace

namespace {

using dzengine::LostDevToolsEvent;

// An event too long to read reaches the lost-event listeners of its method and session with its
// start and end; later messages are read as usual.
TEST_F(DevToolsConnectionTest, AnEventTooLongToReadReachesItsLostEventListeners) {
  // 65536 bytes. The payload below has 307200, so the event is far over the limit, while
  // "Page.after" is far under it.
  connection_->SetMaxMessageBytes(64 * 1024);
  std::mutex mutex;
  std::vector<LostDevToolsEvent> lost;
  std::vector<LostDevToolsEvent> lost_elsewhere;
  std::vector<std::string> read;
  EventFilter filter;
  filter.method = "Runtime.bindingCalled";
  filter.session_id = "S1";
  connection_->AddLostEventListener(filter, CallbackThread::kIO,
                                    [&](const LostDevToolsEvent& event) {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      lost.push_back(event);
                                    });
  // Same method, other session: this list has to stay empty, which shows that the session of an
  // unread event is still determined.
  filter.session_id = "S2";
  connection_->AddLostEventListener(filter, CallbackThread::kIO,
                                    [&](const LostDevToolsEvent& event) {
                                      std::lock_guard<std::mutex> lock(mutex);
                                      lost_elsewhere.push_back(event);
                                    });
  EventFilter any;
  // Hears everything that is read normally. The long event must not appear here as well, so only
  // "Page.after" is expected.
  any.any_session = true;
  connection_->AddEventListener(any, CallbackThread::kIO, [&](const DevToolsEvent& event) {
    std::lock_guard<std::mutex> lock(mutex);
    read.push_back(event.method);
  });
  // The pieces join inside the payload's quotes. The method is in the first piece but the session
  // comes after the payload, so finding the right listener takes both ends of the message.
  const std::string head = R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":")";
  const std::string tail = R"(","executionContextId":7},"sessionId":"S1"})";
  const std::string middle(300 * 1024, 'x');
  // Split across several writes, as a long message comes.
  ASSERT_TRUE(peer_.SendRaw(head + middle.substr(0, 100000)));
  ASSERT_TRUE(peer_.SendRaw(middle.substr(100000) + tail + std::string(1, '\0')));
  ASSERT_TRUE(peer_.SendRaw(Frame(R"({"method":"Page.after","params":{},"sessionId":"S1"})")));
  // "Page.after" comes later on the wire and is delivered on the same thread as the lost events,
  // so its arrival means that those lists are complete.
  ASSERT_TRUE(WaitFor(
      [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return !read.empty();
      },
      10000));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(read, std::vector<std::string>({"Page.after"}));
  EXPECT_TRUE(lost_elsewhere.empty());
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].method, "Runtime.bindingCalled");
  EXPECT_EQ(lost[0].session_id, "S1");
  // The size is that of the whole message without its closing NUL, including the part that was not
  // kept.
  EXPECT_EQ(lost[0].size, head.size() + middle.size() + tail.size());
  // The kept start may run on into the payload, so only its first bytes are compared.
  EXPECT_EQ(lost[0].head.compare(0, head.size(), head), 0);
  ASSERT_GE(lost[0].tail.size(), tail.size());
  // Likewise the kept end may begin with payload, so the comparison is made from the back.
  EXPECT_EQ(lost[0].tail.substr(lost[0].tail.size() - tail.size()), tail);
  EXPECT_NE(lost[0].reason.find("too long"), std::string::npos) << lost[0].reason;
}

}  // namespace
