// The event-notify documents (byte for byte), their precedence over the single-purpose
// callbacks, closing, the render side's messages and registrations made from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "browser_test_fixture.h"
#include "fake_request.h"
#include "support/log_capture.h"
#include "unit/log/log_test_support.h"

namespace browsertest {
namespace {

// A browser that exists, with the event callbacks of the test registered.
class EventsTest : public BrowserTest {
 protected:
  // The base fixture comes first because Create depends on it. The browser itself is not completed
  // here; each test calls CompleteBrowser when it is ready, so callbacks can be registered before
  // or after creation is reported.
  void SetUp() override {
    BrowserTest::SetUp();
    handle_ = Create();
    instance_ = Instance(handle_);
    ASSERT_TRUE(instance_);
  }
  void TearDown() override {
    // Gives up the test's reference before the base class tears down.
    instance_ = nullptr;
    BrowserTest::TearDown();
  }
  // A failed ASSERT leaves only this helper; the test goes on with the failure recorded.
  void Register(unsigned index, void* user_data = nullptr) {
    ASSERT_EQ(instance_->RegisterEventNotify(index, &HostCalls::OnEvent, user_data), 1);
  }
  // Usable once CompleteBrowser has set browser_.
  CefRefPtr<fakes::FakeFrame> MainFrame() { return browser_->fake_main_frame(); }
  void CompleteBrowser() { browser_ = Complete(handle_); }
  static CefRefPtr<CefProcessMessage> Message(const char* name,
                                              const std::function<void(CefListValue&)>& fill) {
    // An empty fill function leaves the message without arguments.
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(name);
    if (fill)
      fill(*message->GetArgumentList());
    return message;
  }
  // Hands the message straight to the instance on the calling thread, bypassing the client handler
  // and its hop between threads.
  void Deliver(CefRefPtr<CefProcessMessage> message) {
    instance_->OnProcessMessageReceived(browser_.get(), MainFrame().get(), PID_RENDERER, message);
  }

  int handle_ = 0;
  CefRefPtr<BrowserInstance> instance_;
  CefRefPtr<fakes::FakeBrowser> browser_;
};

// One event and the exact document it must produce. The name becomes part of the test's name, and
// fire triggers the event on the instance directly.
struct DocumentCase {
  const char* name;
  unsigned index;
  // Runs the instance's operation on the home thread.
  std::function<void(BrowserInstance&, CefRefPtr<fakes::FakeBrowser>)> fire;
  // The expected bytes in UTF-8; their count is also the length the host must be given.
  std::string document;
};

class DocumentTest : public EventsTest, public ::testing::WithParamInterface<DocumentCase> {};

TEST_P(DocumentTest, IsCompactSortedAndUnescapedUtf8) {
  const DocumentCase c = GetParam();
  ScopedHostCalls calls;
  CompleteBrowser();
  // The user value is a marker that is only compared, never dereferenced.
  Register(c.index, reinterpret_cast<void*>(0x5151));
  c.fire(*instance_, browser_);
  // Synchronous: inside the operation.
  ASSERT_EQ(calls.events.size(), 1u);
  const HostCalls::Event& event = calls.events[0];
  EXPECT_EQ(event.index, static_cast<int>(c.index));
  EXPECT_EQ(event.browser, handle_);
  EXPECT_EQ(event.user_data, reinterpret_cast<void*>(0x5151));
  EXPECT_FALSE(event.null_document);
  EXPECT_EQ(event.document, c.document);
  // The length counts bytes, not characters: 页 adds three.
  EXPECT_EQ(event.length, static_cast<int>(c.document.size()));
}

// The text is argument 0, the position the instance reads the message from.
CefRefPtr<CefProcessMessage> NotifyWith(const std::wstring& text) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("notifymessage");
  message->GetArgumentList()->SetString(0, text);
  return message;
}

// Plays the render process's part without the client handler, so the event fires on the caller's
// thread.
void Notify(BrowserInstance& instance, CefRefPtr<fakes::FakeBrowser> browser, const wchar_t* text) {
  instance.OnProcessMessageReceived(browser.get(), browser->fake_main_frame().get(), PID_RENDERER,
                                    NotifyWith(text));
}

INSTANTIATE_TEST_SUITE_P(
    Events,
    DocumentTest,
    ::testing::Values(
        DocumentCase{"LoadError", 0,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser> b) {
                       // Keys come out in alphabetical order whatever the order of the arguments:
                       // error_code, error_text, url. The character 页 is written as its three
                       // UTF-8 bytes E9 A1 B5, not as an escape.
                       i.OnLoadError(b.get(), -105, L"net::ERR_NAME_NOT_RESOLVED",
                                     L"http://bad.example/页");
                     },
                     "{\"error_code\":-105,\"error_text\":\"net::ERR_NAME_NOT_RESOLVED\","
                     "\"url\":\"http://bad.example/\xE9\xA1\xB5\"}"},
        DocumentCase{"TitleWithEscapes", 2,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser>) {
                       i.OnTitleChange(L"a\"b\\c\n\x01\x7F/页");
                     },
                     "{\"title\":\"a\\\"b\\\\c\\n\\u0001\x7F/\xE9\xA1\xB5\"}"},
        DocumentCase{"TitleOutsideTheBasicPlane", 2,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser>) {
                       // A surrogate pair is one character: D83D DE00 joins to U+1F600, which is
                       // the four bytes F0 9F 98 80.
                       i.OnTitleChange(L"\xD83D\xDE00");
                     },
                     "{\"title\":\"\xF0\x9F\x98\x80\"}"},
        DocumentCase{"TitleUnpairedSurrogates", 2,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser>) {
                       // The literal is split because b is a hex digit and would otherwise extend
                       // the escape before it. Each of the four lone surrogates becomes its own
                       // U+FFFD, the bytes EF BF BD; neighbours are not merged, and DC00 followed
                       // by D800 is no pair.
                       i.OnTitleChange(std::wstring(L"a\xD800") + L"b\xDC00\xDC00\xD800");
                     },
                     "{\"title\":\"a\xEF\xBF\xBD"
                     "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        DocumentCase{"NotifyMessage", 6,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser> b) {
                       // The page's text is carried as a string even when it is JSON itself, so
                       // its quotes are escaped and it is not nested as an object.
                       Notify(i, b, L"{\"k\":\"页\"}");
                     },
                     "{\"message\":\"{\\\"k\\\":\\\"\xE9\xA1\xB5\\\"}\"}"},
        DocumentCase{
            "NotifyMessageUnpairedSurrogate", 6,
            [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser> b) { Notify(i, b, L"x\xDBFF"); },
            "{\"message\":\"x\xEF\xBF\xBD\"}"},
        DocumentCase{"NotifyWithoutArgument", 6,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser> b) {
                       // A message without its argument still fires the event, with an empty text.
                       i.OnProcessMessageReceived(b.get(), b->fake_main_frame().get(), PID_RENDERER,
                                                  CefProcessMessage::Create("notifymessage"));
                     },
                     "{\"message\":\"\"}"},
        DocumentCase{"ResourceLoadError", 7,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser> b) {
                       // The status comes first in the call but last in the document, since its
                       // key sorts last.
                       i.OnResourceLoadError(b.get(), 404, -6, L"http://page/",
                                             L"http://page/页.png");
                     },
                     "{\"errorCode\":-6,\"frameUrl\":\"http://page/\",\"resUrl\":"
                     "\"http://page/\xE9\xA1\xB5.png\",\"status\":404}"},
        DocumentCase{"AddressChange", 8,
                     [](BrowserInstance& i, CefRefPtr<fakes::FakeBrowser>) {
                       // Only the quotes need escaping; the question mark, equals sign and
                       // ampersand stay as they are.
                       i.OnAddressChange(L"http://x/?q=\"1\"&p=页");
                     },
                     "{\"url\":\"http://x/?q=\\\"1\\\"&p=\xE9\xA1\xB5\"}"}),
    [](const ::testing::TestParamInfo<DocumentCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(EventsTest, LoadEndDocumentCarriesTheInstancesTimesInKeyOrder) {
  ScopedHostCalls calls;
  Register(1);
  CompleteBrowser();
  // The end time is taken inside OnLoadEnd and cannot be predicted, so it is bracketed by two
  // readings of the same clock.
  const uint64_t before = GetTickCount64();
  instance_->OnLoadEnd(L"http://done/页", 200);
  const uint64_t after = GetTickCount64();
  ASSERT_EQ(calls.events.size(), 1u);
  const std::string& document = calls.events[0].document;
  // The key is looked up with this exact spelling, which the host sees too; changing it would
  // change the document.
  const uint64_t navigate_end =
      nlohmann::json::parse(document).at("browser_naviaget_end_time").get<uint64_t>();
  EXPECT_GE(navigate_end, before);
  EXPECT_LE(navigate_end, after);
  // The time just read is put back into the expected text, so the rest can be compared byte for
  // byte. The key browser_naviaget_end_time sorts before browser_navigate_begin_time because a
  // precedes g. The begin time is 0 here, where the test never calls Navigate.
  const std::string expected =
      "{\"browser_create_begin_time\":" + std::to_string(instance_->browser_create_begin_time()) +
      ",\"browser_create_end_time\":" + std::to_string(instance_->browser_create_end_time()) +
      ",\"browser_naviaget_end_time\":" + std::to_string(navigate_end) +
      ",\"browser_navigate_begin_time\":0,\"http_status_code\":200,"
      "\"url\":\"http://done/\xE9\xA1\xB5\"}";
  EXPECT_EQ(document, expected);
  EXPECT_EQ(calls.events[0].length, static_cast<int>(expected.size()));
}

TEST_F(EventsTest, CreationPassesANullDocument) {
  ScopedHostCalls calls;
  // Registered before the browser is completed, so the creation report finds the callback in
  // place.
  Register(3);
  CompleteBrowser();
  // The creation report arrives through the message loop, so the test has to pump until it is
  // there.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.events.empty(); }));
  EXPECT_TRUE(calls.events[0].null_document);
  EXPECT_EQ(calls.events[0].length, 0);
}

// The engine's callbacks on its UI thread reach the host on the home thread.
TEST_F(EventsTest, EngineReportsReachTheHostAsEvents) {
  ScopedHostCalls calls;
  // These four events are registered together so that the order between them can be checked as
  // well.
  for (unsigned index : {0u, 6u, 7u, 8u})
    Register(index);
  CompleteBrowser();
  CefRefPtr<ClientHandler> handler = instance_->client_handler();
  CefRefPtr<CefRequest> request(new fakes::FakeRequest(L"http://page/missing.js"));
  CefRefPtr<CefResponse> response(new fakes::FakeResponse(500, ERR_FAILED));
  MainFrame()->set_url(L"http://page/");
  OnUi([&] {
    // An aborted load in a sub-frame, which must leave no event; the list below begins with the
    // main frame's refused connection.
    handler->OnLoadError(browser_.get(), browser_->fake_sub_frame().get(), ERR_ABORTED, "sub",
                         "http://page/frame");
    handler->OnLoadError(browser_.get(), MainFrame().get(), ERR_CONNECTION_REFUSED, "refused",
                         "http://page/");
  });
  // Resource loads are reported on the IO thread.
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
    // Carries both the HTTP status 500 and the network error ERR_FAILED, so the document must keep
    // the two apart.
    handler->OnResourceLoadComplete(browser_.get(), MainFrame().get(), request, response, UR_FAILED,
                                    0);
  }));
  OnUi([&] {
    handler->OnAddressChange(browser_.get(), browser_->fake_sub_frame().get(), "http://sub/");
    handler->OnProcessMessageReceived(browser_.get(), MainFrame().get(), PID_RENDERER,
                                      NotifyWith(L"n"));
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return calls.events.size() >= 4; }));
  // The wait above ends at the fourth event; flushing lets a surplus one arrive before the exact
  // count is checked.
  ASSERT_TRUE(FlushToHost(handle_));
  ASSERT_EQ(calls.events.size(), 4u);
  // The host sees the reports in the order they were made on the engine's threads: 0, 7, 8, 6.
  EXPECT_EQ(calls.events[0].index, 0);
  EXPECT_EQ(calls.events[0].document, "{\"error_code\":" + std::to_string(ERR_CONNECTION_REFUSED) +
                                          ",\"error_text\":\"refused\",\"url\":\"http://page/\"}");
  EXPECT_EQ(calls.events[1].index, 7);
  EXPECT_EQ(calls.events[1].document,
            "{\"errorCode\":" + std::to_string(ERR_FAILED) +
                ",\"frameUrl\":\"http://page/\",\"resUrl\":\"http://page/missing.js\","
                "\"status\":500}");
  // Address changes of any frame are reported.
  EXPECT_EQ(calls.events[2].index, 8);
  EXPECT_EQ(calls.events[2].document, "{\"url\":\"http://sub/\"}");
  // The stored URL follows the sub-frame's address as well, not only the main frame's.
  EXPECT_EQ(instance_->current_url(), L"http://sub/");
  EXPECT_EQ(calls.events[3].index, 6);
  EXPECT_EQ(calls.events[3].document, "{\"message\":\"n\"}");
}

TEST_F(EventsTest, AnyFinishedLoadShowsTheHiddenBrowserButOnlyTheMainFrameIsReported) {
  ScopedHostCalls calls;
  Register(1);
  CompleteBrowser();
  HWND window = browser_->fake_host()->GetWindowHandle();
  ASSERT_FALSE(IsWindowVisible(window));
  CefRefPtr<ClientHandler> handler = instance_->client_handler();
  // The sub-frame's finished load makes the window visible but must not be reported to the host.
  OnUi([&] { handler->OnLoadEnd(browser_.get(), browser_->fake_sub_frame().get(), 200); });
  EXPECT_TRUE(IsWindowVisible(window));
  // An empty list proves something only once everything already on its way to the host has been
  // delivered.
  ASSERT_TRUE(FlushToHost(handle_));
  EXPECT_TRUE(calls.events.empty());

  MainFrame()->set_url(L"http://main/");
  OnUi([&] { handler->OnLoadEnd(browser_.get(), MainFrame().get(), 201); });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.events.empty(); }));
  // Parsed rather than compared as text, because the document also holds times that differ from
  // run to run.
  const nlohmann::json document = nlohmann::json::parse(calls.events[0].document);
  EXPECT_EQ(document.at("url"), "http://main/");
  EXPECT_EQ(document.at("http_status_code"), 201);
}

TEST_F(EventsTest, ANotifyMessageLeavesThreeTraceLinesAcrossTheThreadHop) {
  logtest::DebugOutputCapture debugger;
  ASSERT_TRUE(debugger.ok());
  ScopedHostCalls calls;
  Register(6);
  CompleteBrowser();
  // Throws away the output written during setup, so that the lines read later belong to this
  // message.
  debugger.drain();
  CefRefPtr<ClientHandler> handler = instance_->client_handler();
  OnUi([&] {
    handler->OnProcessMessageReceived(browser_.get(), MainFrame().get(), PID_RENDERER,
                                      NotifyWith(L"n"));
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.events.empty(); }));
  const std::string pid = std::to_string(GetCurrentProcessId());
  const std::string ui = std::to_string(fakes::EngineThreadId(TID_UI));
  // The thread ids tell the two sides of the hop apart: the handler logs on the engine's UI
  // thread, the instance on the home thread.
  const std::string home = std::to_string(home_thread_id_);
  std::vector<std::string> trace;
  for (const std::string& text : debugger.drain()) {
    // Other debug output of the process may be captured as well, so only lines that start with
    // this tag count.
    if (text.rfind("[RuzOderiro]", 0) == 0)
      trace.push_back(text);
  }
  // The order matters: the handler's line first, then the two from the home thread. The literals
  // are cut after \xA3\xAC because letters such as c or B are hex digits and would be read as part
  // of the escape.
  const std::vector<std::string> expected = {"[RuzOderiro] pid : " + pid + ",tid : " + ui +
                                                 "\xA3\xAC"
                                                 "cef handler recv processmesage\xA3\xAC"
                                                 "CefClientHandler::OnProcessMessageReceived\n",
                                             "[RuzOderiro] pid : " + pid + ",tid : " + home +
                                                 "\xA3\xAC"
                                                 "cef handler recv processmesage\xA3\xAC"
                                                 "BrowserInstance::OnProcessMessageReceived\n",
                                             "[RuzOderiro] pid : " + pid + ",tid : " + home +
                                                 "\xA3\xAC"
                                                 "send to cefbrowser\n"};
  EXPECT_EQ(trace, expected);

  // Without a registered event 6 the last line is not written.
  CefRefPtr<BrowserInstance> other = Instance(Create());
  auto other_browser = Complete(other->browser_handle());
  debugger.drain();
  other->OnProcessMessageReceived(other_browser.get(), other_browser->fake_main_frame().get(),
                                  PID_RENDERER, NotifyWith(L"n"));
  int send_lines = 0;
  // Counts the lines that contain the text, each match adding one.
  for (const std::string& text : debugger.drain())
    send_lines += text.find("send to cefbrowser") != std::string::npos;
  EXPECT_EQ(send_lines, 0);
}

TEST_F(EventsTest, RenderMessageNamesAreCaseSensitiveAndMissingArgumentsReadAsEmpty) {
  ScopedHostCalls calls;
  Register(6);
  instance_->RegisterSessionReleased(&HostCalls::OnSession, nullptr);
  CompleteBrowser();
  // These three names differ from the real ones by a capital letter or a trailing space, and none
  // of them may reach the host.
  Deliver(Message("NotifyMessage", [](CefListValue& a) { a.SetString(0, "x"); }));
  Deliver(Message("SessionReleased", [](CefListValue& a) { a.SetInt(0, 3); }));
  Deliver(Message("notifymessage ", [](CefListValue& a) { a.SetString(0, "x"); }));
  // Only the session id, only the text, and wrong types.
  Deliver(Message("sessionReleased", [](CefListValue& a) { a.SetInt(0, 9); }));
  // A null in place of the id reads as 0, and the text is still delivered.
  Deliver(Message("sessionReleased", [](CefListValue& a) {
    a.SetNull(0);
    a.SetString(1, "only text");
  }));
  // Both types are wrong. The string "12" is not converted to a number, so the id is 0, and the
  // integer 5 reads as empty text.
  Deliver(Message("sessionReleased", [](CefListValue& a) {
    a.SetString(0, "12");
    a.SetInt(1, 5);
  }));
  // The result is ignored on purpose of no consequence: the comparison of the whole list below
  // fails if a session is missing.
  testsupport::PumpUntil([&] { return calls.sessions.size() >= 3; }, 2000);
  ASSERT_TRUE(FlushToHost(handle_));
  EXPECT_TRUE(calls.events.empty());
  EXPECT_EQ(calls.sessions,
            (std::vector<std::pair<int, std::string>>{{9, ""}, {0, "only text"}, {0, ""}}));
}

TEST_F(EventsTest, OnceClosingOnlyCreationStillReachesTheHost) {
  ScopedHostCalls calls;
  for (unsigned index : {0u, 1u, 2u, 3u, 6u, 7u, 8u})
    Register(index);
  CompleteBrowser();
  // Creation is reported first and then cleared away, so whatever is in the list later happened
  // after closing began.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return calls.events.size() == 1; }));
  calls.events.clear();
  instance_->DestroyBrowser(false);

  // Called on the instance directly, where events fire before the call returns, so the list can be
  // checked without pumping.
  instance_->OnLoadError(browser_.get(), -2, L"e", L"http://a/");
  instance_->OnLoadEnd(L"http://a/", 200);
  instance_->OnTitleChange(L"t");
  Notify(*instance_, browser_, L"n");
  instance_->OnResourceLoadError(browser_.get(), 404, -6, L"http://a/", L"http://a/x");
  instance_->OnAddressChange(L"http://b/");
  EXPECT_TRUE(calls.events.empty());
  // Closing silences the report, but the instance still records the new address.
  EXPECT_EQ(instance_->current_url(), L"http://b/");
  // A late creation report still fires event 3.
  instance_->OnBrowserCreated(browser_.get());
  ASSERT_EQ(calls.events.size(), 1u);
  EXPECT_EQ(calls.events[0].index, 3);
}

TEST_F(EventsTest, EventNotifyTakesPrecedenceForEveryEventThatHasBoth) {
  ScopedHostCalls calls;
  // The three events that have both kinds of callback get both, the single-purpose one first, so
  // each report has a choice to make.
  instance_->RegisterCreated(&HostCalls::OnCreated, nullptr);
  instance_->RegisterLoadEnd(&HostCalls::OnLoadEnd, nullptr);
  instance_->RegisterTitleChanged(&HostCalls::OnTitle, nullptr);
  for (unsigned index : {1u, 2u, 3u})
    Register(index);
  CompleteBrowser();
  instance_->OnLoadEnd(L"http://a/", 200);
  instance_->OnTitleChange(L"t");
  // Three events are expected in all: creation through the message loop, load end and title from
  // the direct calls.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return calls.events.size() == 3; }));
  EXPECT_TRUE(calls.created.empty());
  EXPECT_TRUE(calls.load_ends.empty());
  EXPECT_TRUE(calls.titles.empty());
}

TEST_F(EventsTest, SinglePurposeTextsAreAnsiWithTheDefaultCharacter) {
  ScopedHostCalls calls;
  instance_->RegisterTitleChanged(&HostCalls::OnTitle, nullptr);
  instance_->RegisterLoadEnd(&HostCalls::OnLoadEnd, nullptr);
  CompleteBrowser();
  // Code page 1252 (LC_ALL=C) or 936 (zh_CN.GBK): an unpaired surrogate has no character in
  // either.
  instance_->OnTitleChange(L"t\xD800");
  instance_->OnLoadEnd(L"", 200);
  ASSERT_EQ(calls.titles.size(), 1u);
  EXPECT_EQ(calls.titles[0].substr(0, 1), "t");
  EXPECT_GT(calls.titles[0].size(), 1u);
  // An empty URL is still reported, as one entry holding an empty text.
  EXPECT_EQ(calls.load_ends, std::vector<std::string>{""});
}

// Registrations from another thread while the home thread fires: every call sees one whole
// registration, never the function of one and the user value of another.
void __cdecl TitleA(const char*, void* user_data);
void __cdecl TitleB(const char*, void* user_data);
// Counts calls whose function and user value came from different registrations; g_calls counts all
// calls to the two functions.
std::atomic<int> g_torn{0};
std::atomic<int> g_calls{0};
// Belongs with the value 0xA alone, so a call with any other value shows a mixture of two
// registrations. TitleB does the same with 0xB.
void __cdecl TitleA(const char*, void* user_data) {
  ++g_calls;
  if (user_data != reinterpret_cast<void*>(0xA))
    ++g_torn;
}
void __cdecl TitleB(const char*, void* user_data) {
  ++g_calls;
  if (user_data != reinterpret_cast<void*>(0xB))
    ++g_torn;
}

TEST_F(EventsTest, RegistrationsFromOtherThreadsNeverTearWhileEventsFire) {
  CompleteBrowser();
  g_torn = 0;
  g_calls = 0;
  // Registered before the other thread starts, so even the first event finds a callback.
  instance_->RegisterTitleChanged(&TitleA, reinterpret_cast<void*>(0xA));
  std::atomic<bool> stop{false};
  // Switches between the two pairs as fast as it can: TitleB on even rounds, TitleA on odd ones.
  // Neighbouring registrations always differ, so a mixed read would show in g_torn.
  std::thread registrar([&] {
    for (int i = 0; !stop; ++i) {
      if (i % 2)
        instance_->RegisterTitleChanged(&TitleA, reinterpret_cast<void*>(0xA));
      else
        instance_->RegisterTitleChanged(&TitleB, reinterpret_cast<void*>(0xB));
    }
  });
  for (int i = 0; i < 20000; ++i)
    instance_->OnTitleChange(L"t");
  // The registrar loops until this flag is set, so it must come before join, or the test would
  // hang.
  stop = true;
  registrar.join();
  // One call for each title change: no event may fall into a gap between two registrations.
  EXPECT_EQ(g_calls.load(), 20000);
  EXPECT_EQ(g_torn.load(), 0);
}

// A host callback that throws or faults is stopped where the library calls it: the report is
// logged and the home thread goes on delivering.
void __cdecl ThrowingTitle(const char*, void*) {
  throw std::runtime_error("host bug");
}
// Writes through a null pointer; volatile keeps the compiler from dropping the write.
void __cdecl FaultingTitle(const char*, void*) {
  *static_cast<volatile int*>(nullptr) = 1;
}

TEST_F(EventsTest, AThrowingOrFaultingHostCallbackIsStoppedAndLaterEventsStillArrive) {
  testlog::LogCapture log;
  ScopedHostCalls calls;
  CompleteBrowser();
  instance_->RegisterTitleChanged(&ThrowingTitle, nullptr);
  // Returning from this call at all is part of the test: the exception must not travel through the
  // instance into the caller.
  instance_->OnTitleChange(L"one");
  EXPECT_TRUE(log.Contains("ERROR", "title-changed callback failed (exception 0xE0437878)"));
  instance_->RegisterTitleChanged(&FaultingTitle, nullptr);
  instance_->OnTitleChange(L"two");
  // The code 0xC0000005 is the Windows access violation caused by the null write, so a fault is
  // reported in the same form as a thrown exception.
  EXPECT_TRUE(log.Contains("ERROR", "title-changed callback failed (exception 0xC0000005)"));

  // The same instance gets a working callback after both failures. The list holds only "three", as
  // the earlier titles went to the callbacks that failed.
  instance_->RegisterTitleChanged(&HostCalls::OnTitle, nullptr);
  instance_->OnTitleChange(L"three");
  EXPECT_EQ(calls.titles, std::vector<std::string>{"three"});
}

}  // namespace
}  // namespace browsertest
