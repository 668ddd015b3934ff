// A browser instance: its creation request, the operations behind the exports, the host
// callbacks and the custom-scheme navigation hook.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "browser/navigation_hook.h"
#include "common/string_convert.h"
#include "browser_test_fixture.h"
#include "fake_request.h"
#include "support/home_queue_flush.h"

using namespace dz;

namespace browsertest {
namespace {

// RECT is a plain Win32 struct without operator==, so EXPECT_EQ cannot compare two of them. The
// four edges are compared here and the callers wrap the result in EXPECT_TRUE.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Flattens a CEF list of strings into a vector, keeping its order. A null list gives an empty
// vector, so a missing key shows up as a failed comparison instead of a null dereference.
std::vector<std::wstring> ListOf(CefRefPtr<CefListValue> list) {
  std::vector<std::wstring> result;
  for (size_t i = 0; list && i < list->GetSize(); ++i)
    result.push_back(list->GetString(i).ToWString());
  return result;
}

// Create leaves just a recorded request: the fake engine makes no browser until a test completes
// it. What the instance asked for can therefore be read back from the CreateCall.
TEST_F(BrowserTest, CreationAsksForAHiddenChildWindowOfTheHostWindow) {
  const int handle = Create(false, L"", RECT{5, 6, 305, 206});
  const fakes::CreateCall call = CallFor(handle);
  EXPECT_EQ(call.thread_id, home_thread_id_);
  EXPECT_EQ(call.window_info.style, 0x46010000u);
  // WS_VISIBLE is 0x10000000, which is not among the bits of 0x46010000, so the window is
  // requested hidden.
  EXPECT_EQ(call.window_info.style & WS_VISIBLE, 0u);
  EXPECT_EQ(call.window_info.ex_style, 0u);
  EXPECT_EQ(call.window_info.parent_window, parent_->hwnd());
  // The RECT holds edges while the window info holds a size: 305 - 5 gives the width 300 and 206 -
  // 6 the height 200.
  EXPECT_EQ(call.window_info.x, 5);
  EXPECT_EQ(call.window_info.y, 6);
  EXPECT_EQ(call.window_info.width, 300);
  EXPECT_EQ(call.window_info.height, 200);
  EXPECT_EQ(call.url, L"about:blank");
  EXPECT_TRUE(call.request_context);
  ASSERT_TRUE(call.extra_info);
  // Nothing in this test registers "external"; its two methods are already in place before the
  // request is made.
  EXPECT_EQ(ListOf(call.extra_info->GetList("external")),
            (std::vector<std::wstring>{L"hello", L"world"}));
  // The begin time is stamped when creation is requested. The end time stays 0 until the engine
  // has delivered the browser, as the navigation test further down shows.
  EXPECT_GT(Instance(handle)->browser_create_begin_time(), 0u);
  EXPECT_EQ(Instance(handle)->browser_create_end_time(), 0u);
}

// The first argument of Create chooses the start page: false asks for about:blank, true for an
// empty URL.
TEST_F(BrowserTest, WithoutAnInitialPageTheBrowserStartsEmpty) {
  EXPECT_EQ(CallFor(Create(true)).url, L"");
}

// Two orders are at work. The object names come back sorted, although zeta was registered before
// alpha, while the methods of an object keep the order they were registered in: b, a, c stays b,
// a, c.
TEST_F(BrowserTest, EveryRegisteredObjectReachesTheRenderSideInRegisteredOrder) {
  manager_->RegisterMethods(L"zeta", {L"z2", L"z1"});
  manager_->RegisterMethods(L"alpha", {L"b", L"a", L"c"});
  const fakes::CreateCall call = CallFor(Create());
  CefDictionaryValue::KeyList keys;
  call.extra_info->GetKeys(keys);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].ToWString(), L"alpha");
  EXPECT_EQ(keys[1].ToWString(), L"external");
  EXPECT_EQ(keys[2].ToWString(), L"zeta");
  EXPECT_EQ(ListOf(call.extra_info->GetList("alpha")),
            (std::vector<std::wstring>{L"b", L"a", L"c"}));
  EXPECT_EQ(ListOf(call.extra_info->GetList("zeta")), (std::vector<std::wstring>{L"z2", L"z1"}));
}

// One form of the extra info handed to the engine. With wrapped false the object names are
// top-level keys; with wrapped true they move one level down, under "methods", to make room for
// the context and the suffix.
struct ExtraInfoCase {
  const char* name;
  const wchar_t* context;
  const wchar_t* suffix;
  bool wrapped;
};

class ExtraInfoTest : public BrowserTest, public ::testing::WithParamInterface<ExtraInfoCase> {};

TEST_P(ExtraInfoTest, ContextOrSuffixWrapTheMethods) {
  const ExtraInfoCase c = GetParam();
  // The context has to be registered before Create, because the extra info is read from the
  // creation request itself.
  manager_->RegisterContext(c.context);
  CefRefPtr<CefDictionaryValue> extra = CallFor(Create(false, c.suffix)).extra_info;
  ASSERT_TRUE(extra);
  // With neither text the dictionary is just {external: [hello, world]}. The size check makes sure
  // no empty "context" or "appendUserAgent" key comes along.
  if (!c.wrapped) {
    EXPECT_TRUE(extra->HasKey("external"));
    EXPECT_EQ(extra->GetSize(), 1u);
    return;
  }
  CefRefPtr<CefDictionaryValue> methods = extra->GetDictionary("methods");
  ASSERT_TRUE(methods);
  EXPECT_EQ(ListOf(methods->GetList("external")), (std::vector<std::wstring>{L"hello", L"world"}));
  // The first character tells whether the text is empty. An empty text must leave its key out
  // altogether: the Suffix case gives "methods" and "appendUserAgent" but no "context".
  EXPECT_EQ(extra->HasKey("context"), *c.context != 0);
  EXPECT_EQ(extra->HasKey("appendUserAgent"), *c.suffix != 0);
  if (*c.context) {
    EXPECT_EQ(extra->GetString("context").ToWString(), c.context);
  }
  if (*c.suffix) {
    EXPECT_EQ(extra->GetString("appendUserAgent").ToWString(), c.suffix);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms,
                         ExtraInfoTest,
                         ::testing::Values(ExtraInfoCase{"Neither", L"", L"", false},
                                           ExtraInfoCase{"Context", L"ctx", L"", true},
                                           ExtraInfoCase{"Suffix", L"", L"Host/1.0", true},
                                           ExtraInfoCase{"Both", L"ctx", L"Host/1.0", true}),
                         [](const ::testing::TestParamInfo<ExtraInfoCase>& info) {
                           // gtest builds the test name from this text, so it must be unique
                           // within the suite and made of letters and digits.
                           return std::string(info.param.name);
                         });

// Uses a manager of its own, because manager_ already knows "external". CreateBrowser still
// returns a handle that finds an instance and still counts it; what is missing is the request to
// the engine.
TEST_F(BrowserTest, WithoutAnExternalObjectNoBrowserIsMadeAndEveryOperationIsInert) {
  CefRefPtr<BrowserManager> manager(new BrowserManager());
  manager->RegisterMethods(L"other", {L"x"});
  const int handle = manager->CreateBrowser(parent_->hwnd(), RECT{0, 0, 10, 10}, false, L"");
  CefRefPtr<BrowserInstance> instance = manager->FindBrowser(handle);
  ASSERT_TRUE(instance);
  EXPECT_TRUE(fakes::CreateCalls().empty());

  instance->Navigate("http://example.com/");
  instance->ExecuteJavaScript(L"1");
  instance->SetZoomLevel(1.0, 0);
  instance->MoveWindow(RECT{1, 2, 3, 4});
  instance->NotifyShowWindow(false);
  instance->GoBack();
  instance->SetFocus(true);
  // Operations may post work to the UI thread. Flushing lets such work run against the missing
  // browser before the results are checked.
  EXPECT_TRUE(fakes::FlushEngineThread(TID_UI));
  EXPECT_EQ(instance->GetBrowserWnd(), nullptr);
  EXPECT_EQ(instance->GetBrowserId(), 0);
  EXPECT_FALSE(instance->CanGoBack());
  EXPECT_FALSE(instance->CanGoForward());
  // Not everything is dropped alike: the hide request leaves last_show at true, whereas the URL is
  // kept as pending even though no browser will load it.
  EXPECT_TRUE(instance->last_show());
  EXPECT_EQ(instance->pending_url(), "http://example.com/");
  EXPECT_EQ(manager->browser_count(), 1u);
  // With no browser to close, destroying still has to mark the instance as closing.
  instance->DestroyBrowser(false);
  EXPECT_TRUE(instance->closing());
}

// Navigate takes UTF-8 and the frame receives wide text; the bytes E9 A1 B5 are the UTF-8 form of
// 页. Until a browser exists the URL waits in pending_url.
TEST_F(BrowserTest, ANavigationBeforeCreationLoadsOnceTheBrowserExists) {
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  // An empty URL is no navigation: it must neither become the last navigated URL nor add a load
  // later on.
  instance->Navigate("");
  EXPECT_EQ(instance->client_handler()->last_navigate_url(), "");
  instance->Navigate("http://example.com/\xE9\xA1\xB5");
  EXPECT_EQ(instance->pending_url(), "http://example.com/\xE9\xA1\xB5");
  EXPECT_EQ(instance->client_handler()->last_navigate_url(), "http://example.com/\xE9\xA1\xB5");

  // Completing the creation replays the pending URL. Comparing the whole list also proves that it
  // is loaded once and that the empty URL before it left nothing behind.
  auto browser = Complete(handle);
  EXPECT_EQ(browser->fake_main_frame()->loads(),
            std::vector<std::wstring>{L"http://example.com/页"});
  EXPECT_GT(instance->browser_create_end_time(), 0u);

  // With a browser present the URL goes to the main frame within the call, so no flush is needed
  // before the check.
  instance->Navigate("http://second/");
  EXPECT_EQ(browser->fake_main_frame()->loads().back(), L"http://second/");
}

// Besides the extra info of the request, the render side gets one message when the browser is
// created: argument 0 maps object names to method lists, argument 1 is the context. The message
// name must be spelled exactly as here, since it is looked up by that text.
TEST_F(BrowserTest, CreationSendsTheMethodListsAndTheContextToTheRenderSide) {
  manager_->RegisterContext(L"the context");
  const int handle = Create();
  auto browser = Complete(handle);
  const auto sent = browser->fake_main_frame()->sent_messages(L"initalize_info");
  ASSERT_EQ(sent.size(), 1u);
  CefRefPtr<CefListValue> arguments = sent[0]->GetArgumentList();
  EXPECT_EQ(ListOf(arguments->GetDictionary(0)->GetList("external")),
            (std::vector<std::wstring>{L"hello", L"world"}));
  EXPECT_EQ(arguments->GetString(1).ToWString(), L"the context");
}

// Each call is a value with a mode: mode 0 sets the level, mode 1 adds to the current one, and the
// other values tried here, 2 and -1, change nothing.
struct ZoomCase {
  const char* name;
  std::vector<std::pair<double, int>> calls;
  double level;
};

class ZoomTest : public BrowserTest, public ::testing::WithParamInterface<ZoomCase> {};

TEST_P(ZoomTest, ModesSetOrAddOnTheUiThread) {
  const ZoomCase c = GetParam();
  const int handle = Create();
  auto browser = Complete(handle);
  for (const auto& call : c.calls)
    Instance(handle)->SetZoomLevel(call.first, call.second);
  // SetZoomLevel hands its work to the UI thread. Without the flush the level could be read before
  // the last call had been applied.
  ASSERT_TRUE(fakes::FlushEngineThread(TID_UI));
  EXPECT_DOUBLE_EQ(browser->fake_host()->zoom_level(), c.level);
  // If a case records no zoom call this loop checks nothing, and the level above is what decides
  // it.
  for (DWORD thread : browser->fake_host()->zoom_threads())
    EXPECT_EQ(thread, fakes::EngineThreadId(TID_UI));
}

// Adding starts from level 0, so 0.5 twice gives 1.0. In SetThenAdd the level goes to 2.0 and then
// down by 0.5 to 1.5, which also shows that the calls run in the order they were made.
INSTANTIATE_TEST_SUITE_P(
    Modes,
    ZoomTest,
    ::testing::Values(ZoomCase{"Set", {{1.5, 0}}, 1.5},
                      ZoomCase{"AddTwice", {{0.5, 1}, {0.5, 1}}, 1.0},
                      ZoomCase{"SetThenAdd", {{2.0, 0}, {-0.5, 1}}, 1.5},
                      ZoomCase{"OtherModeDoesNothing", {{3.0, 2}, {3.0, -1}}, 0.0}),
    [](const ::testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

// A script is sent as a DevTools method call, with its text passed as the expression. Only the
// distance between the two message ids is checked, so the first id may have any value.
TEST_F(BrowserTest, ScriptRunsOnTheUiThreadAsAnEvaluationWithConsecutiveIds) {
  const int handle = Create();
  auto browser = Complete(handle);
  Instance(handle)->ExecuteJavaScript(L"document.title = '页'");
  Instance(handle)->ExecuteJavaScript(L"2");
  ASSERT_TRUE(fakes::FlushEngineThread(TID_UI));
  const auto calls = browser->fake_host()->method_calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, L"Runtime.evaluate");
  EXPECT_EQ(calls[0].expression, L"document.title = '页'");
  EXPECT_EQ(calls[0].thread_id, fakes::EngineThreadId(TID_UI));
  EXPECT_EQ(calls[1].message_id, calls[0].message_id + 1);
}

// A move without a window has to be remembered, otherwise the browser would appear at the
// 0,0,100,100 of its creation request. Later moves go to the existing window.
TEST_F(BrowserTest, AMoveBeforeCreationIsAppliedOnceTheWindowExists) {
  const int handle = Create(false, L"", RECT{0, 0, 100, 100});
  Instance(handle)->MoveWindow(RECT{30, 40, 230, 190});
  auto browser = Complete(handle);
  // The window is moved by way of the UI thread, so its position is settled only after this flush.
  ASSERT_TRUE(fakes::FlushEngineThread(TID_UI));
  HWND window = browser->fake_host()->GetWindowHandle();
  EXPECT_TRUE(SameRect(RectInParent(window), RECT{30, 40, 230, 190}));

  Instance(handle)->MoveWindow(RECT{1, 2, 51, 62});
  ASSERT_TRUE(fakes::FlushEngineThread(TID_UI));
  EXPECT_TRUE(SameRect(RectInParent(window), RECT{1, 2, 51, 62}));
}

TEST_F(BrowserTest, HistoryFocusAndLoadingGoToTheBrowser) {
  const int handle = Create();
  auto browser = Complete(handle);
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  // Only the back direction is opened, so an instance that mixed up the two questions would fail
  // one of the next two checks.
  browser->set_can_go_back(true);
  EXPECT_TRUE(instance->CanGoBack());
  EXPECT_FALSE(instance->CanGoForward());
  instance->GoBack();
  // GoForward reaches the browser even though CanGoForward has just answered false: the instance
  // passes the call on without asking first.
  instance->GoForward();
  instance->Refresh();
  instance->Stop();
  instance->SetFocus(true);
  instance->SetFocus(false);
  EXPECT_EQ(browser->backs(), 1);
  EXPECT_EQ(browser->forwards(), 1);
  EXPECT_EQ(browser->reloads(), 1);
  // Refresh must use the ordinary reload, which may be served from the cache.
  EXPECT_EQ(browser->reloads_ignoring_cache(), 0);
  EXPECT_EQ(browser->stops(), 1);
  EXPECT_EQ(browser->fake_host()->focus_calls(), (std::vector<bool>{true, false}));
  EXPECT_EQ(instance->GetBrowserId(), browser->GetIdentifier());
  EXPECT_EQ(instance->GetBrowserWnd(), browser->fake_host()->GetWindowHandle());
}

// A true result from OnSetFocus tells CEF to cancel the focus change. Navigation may take the
// focus for an ordinary page, but not for about:blank and not once the host has switched it off.
TEST_F(BrowserTest, NavigationFocusFollowsTheHostsSettings) {
  const int handle = Create();
  auto browser = Complete(handle);
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  CefRefPtr<ClientHandler> handler = instance->client_handler();
  bool refused = false;
  instance->Navigate("http://example.com/");
  OnUi([&] { refused = handler->OnSetFocus(browser.get(), FOCUS_SOURCE_NAVIGATION); });
  EXPECT_FALSE(refused);
  instance->Navigate("about:blank");
  OnUi([&] { refused = handler->OnSetFocus(browser.get(), FOCUS_SOURCE_NAVIGATION); });
  EXPECT_TRUE(refused);
  // Back to an ordinary page first, so that the next refusal comes from the setting and not from
  // about:blank.
  instance->Navigate("http://example.com/");
  instance->SetNavigateCanTakeFocus(false);
  OnUi([&] { refused = handler->OnSetFocus(browser.get(), FOCUS_SOURCE_NAVIGATION); });
  EXPECT_TRUE(refused);
}

// The suffixes are kept as a set, so adding the same one twice leaves a single entry.
TEST_F(BrowserTest, UserAgentSuffixesGoToTheHandler) {
  const int handle = Create();
  Instance(handle)->AppendUserAgent("Tok/1");
  Instance(handle)->AppendUserAgent("Tok/1");
  EXPECT_EQ(Instance(handle)->client_handler()->user_agent_suffixes(),
            std::set<std::string>{"Tok/1"});
}

// Holding a reference keeps the instance readable after the manager lets go of it. The window
// handle is withdrawn at once, while the manager's entry stays until the engine's close report.
TEST_F(BrowserTest, DestroyingClosesTheBrowserAndHidesItsWindowAtOnce) {
  const int handle = Create();
  auto browser = Complete(handle);
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  ASSERT_NE(instance->GetBrowserWnd(), nullptr);
  manager_->DestroyBrowser(handle);
  EXPECT_TRUE(instance->closing());
  EXPECT_TRUE(instance->client_handler()->closing());
  EXPECT_EQ(instance->GetBrowserWnd(), nullptr);
  // The value recorded is the force flag of CloseBrowser; the list also shows that closing was
  // requested exactly once.
  EXPECT_EQ(browser->fake_host()->close_calls(), std::vector<bool>{true});
  // Still registered until the engine reports it closed.
  EXPECT_EQ(Instance(handle).get(), instance.get());
  Close(handle);
  EXPECT_FALSE(Instance(handle));
}

// An answer of 1 means the callback was taken and 0 that it was refused. second_answer matters
// only when register_twice is set.
struct RegisterCase {
  const char* name;
  unsigned index;
  bool null_callback;
  bool register_twice;
  int first_answer;
  int second_answer;
};

class RegisterEventTest : public BrowserTest, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterEventTest, Rules) {
  const RegisterCase c = GetParam();
  CefRefPtr<BrowserInstance> instance = Instance(Create());
  DZ_EventNotifyCallback callback = c.null_callback ? nullptr : &HostCalls::OnEvent;
  EXPECT_EQ(instance->RegisterEventNotify(c.index, callback, nullptr), c.first_answer);
  if (c.register_twice) {
    EXPECT_EQ(instance->RegisterEventNotify(c.index, &HostCalls::OnSecondEvent, nullptr),
              c.second_answer);
  }
}

// Indexes 0 to 8 are valid. The index is unsigned, so a host passing -1 arrives as 0xFFFFFFFF and
// is refused as too large. A null callback is refused without using up the slot: in the Null case
// the second registration still gets 1, in the Twice case 0.
INSTANTIATE_TEST_SUITE_P(Cases,
                         RegisterEventTest,
                         ::testing::Values(RegisterCase{"First", 0, false, false, 1, 0},
                                           RegisterCase{"Last", 8, false, false, 1, 0},
                                           RegisterCase{"AboveEight", 9, false, false, 0, 0},
                                           RegisterCase{"Huge", 0xFFFFFFFFu, false, false, 0, 0},
                                           RegisterCase{"Null", 4, true, true, 0, 1},
                                           RegisterCase{"Twice", 4, false, true, 1, 0}),
                         [](const ::testing::TestParamInfo<RegisterCase>& info) {
                           return std::string(info.param.name);
                         });

// Slot 3 reports creation. The refused second registration must not disturb the first callback or
// its user data, and the filled slot also keeps the RegisterCreated callback from being called.
TEST_F(BrowserTest, AnEventSlotKeepsItsFirstCallback) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  ASSERT_EQ(instance->RegisterEventNotify(3, &HostCalls::OnEvent, reinterpret_cast<void*>(33)), 1);
  ASSERT_EQ(instance->RegisterEventNotify(3, &HostCalls::OnSecondEvent, nullptr), 0);
  instance->RegisterCreated(&HostCalls::OnCreated, nullptr);
  Complete(handle);
  // The report travels through the home thread's message queue, so it arrives only while this
  // thread pumps.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.events.empty(); }));
  EXPECT_TRUE(calls.second_events.empty());
  EXPECT_TRUE(calls.created.empty());
  EXPECT_EQ(calls.events[0].index, 3);
  EXPECT_EQ(calls.events[0].browser, handle);
  EXPECT_EQ(calls.events[0].user_data, reinterpret_cast<void*>(33));
  // The creation event has no document: the pointer is null and the length 0, so a host must not
  // read it unchecked.
  EXPECT_TRUE(calls.events[0].null_document);
  EXPECT_EQ(calls.events[0].length, 0);
}

// The created callback is checked by its user data, the 7 passed as a pointer. The other two are
// checked by the UTF-8 text they receive.
TEST_F(BrowserTest, SinglePurposeCallbacksFireOnTheHomeThread) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  instance->RegisterCreated(&HostCalls::OnCreated, reinterpret_cast<void*>(7));
  instance->RegisterLoadEnd(&HostCalls::OnLoadEnd, nullptr);
  instance->RegisterTitleChanged(&HostCalls::OnTitle, nullptr);
  auto browser = Complete(handle);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.created.empty(); }));
  EXPECT_EQ(calls.created, std::vector<int>{7});

  // OnLoadEnd is given no URL; the one reported is taken from the frame, so it must be set before
  // the call.
  browser->fake_main_frame()->set_url(L"http://example.com/done");
  CefRefPtr<ClientHandler> handler = instance->client_handler();
  OnUi([&] {
    handler->OnTitleChange(browser.get(), L"A \"quoted\" title");
    handler->OnLoadEnd(browser.get(), browser->fake_main_frame().get(), 200);
  });
  // Waiting for the load end is enough for both: the title was reported first and the reports
  // arrive in order.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.load_ends.empty(); }));
  EXPECT_EQ(calls.titles, std::vector<std::string>{"A \"quoted\" title"});
  EXPECT_EQ(calls.load_ends, std::vector<std::string>{"http://example.com/done"});

  // A null registration empties the slot.
  instance->RegisterTitleChanged(nullptr, nullptr);
  OnUi([&] { handler->OnTitleChange(browser.get(), L"again"); });
  // Without this flush the check below would also pass if the title report were merely still on
  // its way.
  ASSERT_TRUE(FlushToHost(handle));
  EXPECT_EQ(calls.titles.size(), 1u);
}

// Event slot 1 stands for the load end and slot 2 for the title. With both kinds of callback
// registered, only the event form is called.
TEST_F(BrowserTest, EventNotifyTakesPrecedenceWithACompactSortedDocument) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  instance->RegisterLoadEnd(&HostCalls::OnLoadEnd, nullptr);
  instance->RegisterTitleChanged(&HostCalls::OnTitle, nullptr);
  ASSERT_EQ(instance->RegisterEventNotify(1, &HostCalls::OnEvent, nullptr), 1);
  ASSERT_EQ(instance->RegisterEventNotify(2, &HostCalls::OnEvent, nullptr), 1);
  auto browser = Complete(handle);
  browser->fake_main_frame()->set_url(L"http://example.com/页");
  CefRefPtr<ClientHandler> handler = instance->client_handler();
  OnUi([&] {
    handler->OnLoadEnd(browser.get(), browser->fake_main_frame().get(), 200);
    handler->OnTitleChange(browser.get(), L"say \"页\"");
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return calls.events.size() >= 2; }));
  EXPECT_TRUE(calls.load_ends.empty());
  EXPECT_TRUE(calls.titles.empty());

  const HostCalls::Event load_end = calls.events[0];
  EXPECT_EQ(load_end.index, 1);
  const std::string& doc = load_end.document;
  // The length counts bytes, not characters: the 页 in the URL adds three.
  EXPECT_EQ(load_end.length, static_cast<int>(doc.size()));
  // Listed in sorted order: "naviaget" comes before "navigate" because they first differ at a and
  // g. The spelling is part of the document the host parses. The navigation begins at 0 because no
  // load start was reported, and the closing brace after the URL shows it is the last key.
  const char* keys[] = {
      "\"browser_create_begin_time\":", "\"browser_create_end_time\":",
      "\"browser_naviaget_end_time\":", "\"browser_navigate_begin_time\":0",
      "\"http_status_code\":200",       "\"url\":\"http://example.com/\xE9\xA1\xB5\"}"};
  size_t at = 0;
  for (const char* key : keys) {
    // Each search starts where the previous key was found, so a key that is present but out of
    // order fails as well.
    const size_t found = doc.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " in " << doc;
    at = found;
  }
  EXPECT_EQ(doc.find(' '), std::string::npos) << doc;
  EXPECT_EQ(doc.front(), '{');

  EXPECT_EQ(calls.events[1].index, 2);
  EXPECT_EQ(calls.events[1].document, "{\"title\":\"say \\\"\xE9\xA1\xB5\\\"\"}");
}

// The times are checked as a chain: before and the creation's end come no later than the
// navigation's begin, then its end, then after. GetTickCount64 advances in steps of several
// milliseconds, so neighbours may be equal and strict comparisons would fail.
TEST_F(BrowserTest, AMainFrameLoadStartTimesTheNavigationOfTheLoadEndEvent) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  ASSERT_EQ(instance->RegisterEventNotify(1, &HostCalls::OnEvent, nullptr), 1);
  auto browser = Complete(handle);
  CefRefPtr<ClientHandler> handler = instance->client_handler();
  const uint64_t before = GetTickCount64();
  OnUi([&] {
    handler->OnLoadStart(browser.get(), browser->fake_main_frame().get(), TT_EXPLICIT);
    handler->OnLoadEnd(browser.get(), browser->fake_main_frame().get(), 200);
  });
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.events.empty(); }));
  const uint64_t after = GetTickCount64();
  const nlohmann::json doc = nlohmann::json::parse(calls.events[0].document);
  const uint64_t begin = doc.at("browser_navigate_begin_time").get<uint64_t>();
  EXPECT_GE(begin, before);
  EXPECT_GE(begin, doc.at("browser_create_end_time").get<uint64_t>());
  EXPECT_LE(begin, doc.at("browser_naviaget_end_time").get<uint64_t>());
  EXPECT_LE(doc.at("browser_naviaget_end_time").get<uint64_t>(), after);
}

// The load end uses a single-purpose callback and the title an event slot, so both ways of
// reporting are covered. Both reports are queued before closing begins, which means the closing
// state has to be tested on delivery, not just on posting.
TEST_F(BrowserTest, ClosingSilencesReportsAlreadyQueuedForTheHomeThread) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  instance->RegisterLoadEnd(&HostCalls::OnLoadEnd, nullptr);
  instance->RegisterTitleChanged(&HostCalls::OnTitle, nullptr);
  instance->RegisterCrashed(&HostCalls::OnCrashed);
  ASSERT_EQ(instance->RegisterEventNotify(2, &HostCalls::OnEvent, nullptr), 1);
  auto browser = Complete(handle);
  CefRefPtr<ClientHandler> handler = instance->client_handler();
  // Queued from the UI thread, while the home thread does not pump.
  ASSERT_TRUE(fakes::RunOnEngineThreadHoldingMessages(TID_UI, [&] {
    handler->OnLoadEnd(browser.get(), browser->fake_main_frame().get(), 200);
    handler->OnTitleChange(browser.get(), L"t");
  }));
  instance->DestroyBrowser(false);
  // Delivers what was queued, so that the empty lists below mean dropped reports and not waiting
  // ones.
  ASSERT_TRUE(FlushToHost(instance));
  EXPECT_TRUE(calls.load_ends.empty());
  EXPECT_TRUE(calls.titles.empty());
  EXPECT_TRUE(calls.events.empty());
}

// The exception to the silence after closing: a host listening on slot 3 still hears of a creation
// that was under way. The instance does not yet hold the browser when it is destroyed, so that
// call has nothing to close.
TEST_F(BrowserTest, CreationStillReachesEventThreeWhenTheBrowserClosesMeanwhile) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  instance->RegisterCreated(&HostCalls::OnCreated, nullptr);
  ASSERT_EQ(instance->RegisterEventNotify(3, &HostCalls::OnEvent, nullptr), 1);
  // The engine creates the browser; its report waits in the home thread's queue.
  CefRefPtr<fakes::FakeBrowser> browser;
  // Set after browser has been assigned, so once the home thread sees it as true the creation is
  // finished.
  std::atomic<bool> done{false};
  std::thread engine([&] {
    browser = fakes::CompleteCreation(CallFor(handle));
    done = true;
  });
  // A plain join could block forever: a window call on the engine thread that sends a message to a
  // window of this thread waits for it to be handled. Handling sent messages alone leaves the
  // posted creation report in the queue, as the test needs.
  ASSERT_TRUE(testsupport::WaitHandlingSentOnly([&] { return done.load(); }));
  engine.join();
  // Complete is bypassed here, so the browser is entered into the fixture's map by hand.
  browsers_[handle] = browser;
  instance->DestroyBrowser(false);
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.events.empty(); }));
  EXPECT_EQ(calls.events[0].index, 3);
  EXPECT_TRUE(calls.created.empty());
  // Nothing had closed that browser yet: the late report closes it.
  EXPECT_EQ(browser->fake_host()->close_calls(), std::vector<bool>{true});
  EXPECT_EQ(instance->GetBrowserWnd(), nullptr);
}

// Unlike the test before, closing is requested before the engine has made anything. The new
// browser is closed as soon as its creation is reported, before the home thread has handled a
// message.
TEST_F(BrowserTest, ABrowserDestroyedBeforeTheEngineCreatedItIsClosedAndUnregistered) {
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  manager_->DestroyBrowser(handle);
  auto browser = fakes::CompleteCreation(CallFor(handle));
  ASSERT_TRUE(browser);
  browsers_[handle] = browser;
  EXPECT_EQ(browser->fake_host()->close_calls(), std::vector<bool>{true});
  // The UI thread goes first because its tasks may still post to the home thread's queue; the
  // other way round such a post could be missed.
  ASSERT_TRUE(fakes::FlushEngineThread(TID_UI));
  ASSERT_TRUE(testwait::FlushHomeQueue(instance->client_handler()));
  // Even after both queues have run, the instance must not have taken over the browser it was told
  // to close.
  EXPECT_FALSE(instance->browser());
  Close(handle);
  EXPECT_FALSE(Instance(handle));
}

TEST_F(BrowserTest, SessionReleasedReachesTheHostFromALaterMessage) {
  ScopedHostCalls calls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  instance->RegisterSessionReleased(&HostCalls::OnSession, nullptr);
  auto browser = Complete(handle);
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("sessionReleased");
  message->GetArgumentList()->SetInt(0, 7);
  message->GetArgumentList()->SetString(1, L"bye 页");
  instance->OnProcessMessageReceived(browser.get(), browser->fake_main_frame().get(), PID_RENDERER,
                                     message);
  // The host must not be called from inside the message handler; the report is posted and arrives
  // once this thread pumps.
  EXPECT_TRUE(calls.sessions.empty());
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !calls.sessions.empty(); }));
  EXPECT_EQ(calls.sessions[0], std::make_pair(7, std::string("bye \xE9\xA1\xB5")));

  // Without arguments: session 0 and an empty text. Once closing: nothing.
  instance->OnProcessMessageReceived(browser.get(), browser->fake_main_frame().get(), PID_RENDERER,
                                     CefProcessMessage::Create("sessionReleased"));
  ASSERT_TRUE(testsupport::PumpUntil([&] { return calls.sessions.size() == 2; }));
  EXPECT_EQ(calls.sessions[1], std::make_pair(0, std::string()));
  instance->OnProcessMessageReceived(browser.get(), browser->fake_main_frame().get(), PID_RENDERER,
                                     message);
  // The third message has been accepted but not delivered at this point. Closing now has to
  // discard it, so the count stays at 2.
  instance->DestroyBrowser(false);
  ASSERT_TRUE(FlushToHost(instance));
  EXPECT_EQ(calls.sessions.size(), 2u);
}

// One recorded call of the scheme hook. The defaults of -1 for user and 0 for thread differ from
// the values expected later, so a field that was not filled in is noticed.
struct SchemeCall {
  int browser = 0;
  std::string url;
  std::string scheme;
  int user = -1;
  std::string body;
  DWORD thread = 0;
};

struct HookCase {
  const char* name;
  std::vector<std::string> patterns;
  const char* url;
  const char* scheme;  // null: the host is not consulted
};

class SchemeHookTest : public BrowserTest, public ::testing::WithParamInterface<HookCase> {
 protected:
  void SetUp() override {
    // The base fixture comes first here and last in TearDown. The hook captures this, so it must
    // be removed before the fixture is taken apart.
    BrowserTest::SetUp();
    navigationhook::SetSchemeCall([this](int browser, const std::string& url,
                                         const std::string& scheme, int user,
                                         const std::string& body) {
      calls_.push_back({browser, url, scheme, user, body, GetCurrentThreadId()});
      // The text is arbitrary: whether the navigation is cancelled follows from the patterns, not
      // from this answer.
      return std::string("ignored answer");
    });
  }
  void TearDown() override {
    navigationhook::SetSchemeCall(nullptr);
    BrowserTest::TearDown();
  }
  std::vector<SchemeCall> calls_;
};

TEST_P(SchemeHookTest, MatchingNavigationsConsultTheHostOnTheHomeThread) {
  const HookCase c = GetParam();
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  auto browser = Complete(handle);
  for (const auto& pattern : c.patterns)
    instance->AddSchemePattern(pattern);
  CefRefPtr<ClientHandler> handler = instance->client_handler();
  const std::wstring url = Utf8ToWide(c.url);
  bool cancelled = false;
  OnUi([&] {
    CefRefPtr<CefRequest> request(new fakes::FakeRequest(url));
    cancelled = handler->OnBeforeBrowse(browser.get(), browser->fake_main_frame().get(), request,
                                        false, false);
    // Reported after the navigation's own reports: its arrival shows they have arrived.
    handler->OnAddressChange(browser.get(), browser->fake_main_frame().get(), request->GetURL());
  });
  // OnBeforeBrowse only posts its report, so a missing hook call proves nothing until the later
  // address change has come through.
  ASSERT_TRUE(testsupport::PumpUntil([&] { return instance->current_url() == url; }));
  ASSERT_TRUE(FlushToHost(instance));
  if (!c.scheme) {
    EXPECT_TRUE(calls_.empty());
    EXPECT_FALSE(cancelled);
    return;
  }
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].browser, handle);
  EXPECT_EQ(calls_[0].url, c.url);
  EXPECT_EQ(calls_[0].scheme, c.scheme);
  EXPECT_EQ(calls_[0].user, 0);
  EXPECT_EQ(calls_[0].body, "");
  EXPECT_EQ(calls_[0].thread, home_thread_id_);
  // The same patterns keep the navigation out of the page.
  EXPECT_TRUE(cancelled);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns,
    SchemeHookTest,
    ::testing::Values(
        HookCase{"NxaAtTheStart", {"nxa://app"}, "nxa://app/run?x=1", "nxa"},
        HookCase{"NxaLaterOn", {"nxa://"}, "http://host/?next=nxa://app", "client"},
        HookCase{"OtherScheme", {"host.local/cmd"}, "http://host.local/cmd", "client"},
        HookCase{"RegexSecondPass", {"a.c/go"}, "http://abc/go", "client"},
        HookCase{"RegexAnchoredNxa", {"^nxa://[a-z]+/$"}, "nxa://app/", "nxa"},
        HookCase{"NoMatch", {"nothing"}, "http://host/", nullptr},
        HookCase{"EmptyPattern", {""}, "http://host/", nullptr},
        HookCase{"BrokenRegex", {"(["}, "http://host/", nullptr}),
    [](const ::testing::TestParamInfo<HookCase>& info) { return std::string(info.param.name); });

// Records the URLs the navigation hook is called with, while it lives.
struct HookUrls {
  HookUrls() {
    navigationhook::SetSchemeCall(
        [this](int, const std::string& url, const std::string&, int, const std::string&) {
          urls.push_back(url);
          return std::string();
        });
  }
  ~HookUrls() { navigationhook::SetSchemeCall(nullptr); }
  std::vector<std::string> urls;
};

TEST_F(BrowserTest, TheSchemeHookFollowsTheClientHandlersMatchAlone) {
  HookUrls hook;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  auto browser = Complete(handle);
  instance->AddSchemePattern("nxa://");
  // The URL is not matched again here: the handler's verdict decides.
  instance->OnBeforeBrowse(browser.get(), browser->fake_main_frame().get(), L"nxa://a", false);
  EXPECT_TRUE(hook.urls.empty());
  instance->OnBeforeBrowse(browser.get(), browser->fake_main_frame().get(), L"http://b/", true);
  EXPECT_EQ(hook.urls, std::vector<std::string>{"http://b/"});
}

TEST_F(BrowserTest, TheSchemeHookStaysQuietOnceClosing) {
  HookUrls hook;
  std::vector<std::string>& urls = hook.urls;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  auto browser = Complete(handle);
  instance->AddSchemePattern("nxa://");
  instance->OnBeforeBrowse(browser.get(), browser->fake_main_frame().get(), L"nxa://a", true);
  EXPECT_EQ(urls.size(), 1u);
  instance->DestroyBrowser(false);
  instance->OnBeforeBrowse(browser.get(), browser->fake_main_frame().get(), L"nxa://b", true);
  EXPECT_EQ(urls.size(), 1u);
}

struct KeyCase {
  const char* name;
  cef_key_event_type_t type;
  UINT message;  // 0: nothing reaches the host window
};

class KeyForwardTest : public BrowserTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyForwardTest, KeysThePageLeavesReachTheHostWindow) {
  const KeyCase c = GetParam();
  const int handle = Create();
  auto browser = Complete(handle);
  CefRefPtr<ClientHandler> handler = Instance(handle)->client_handler();
  // Creating the browser may already have left messages with the host window; they would be
  // mistaken for the forwarded key.
  parent_->clear_messages();
  CefKeyEvent event;
  event.type = c.type;
  event.windows_key_code = 'K';
  MSG native = {};
  // The forwarded message is put together from two sources: wParam is the event's key code, lParam
  // is copied unchanged from this native message.
  native.lParam = 0x00250001;
  // Starts as true so that the false expected below has to come from the handler. False leaves the
  // key to CEF's normal handling.
  bool consumed = true;
  OnUi([&] { consumed = handler->OnPreKeyEvent(browser.get(), event, &native, nullptr); });
  EXPECT_FALSE(consumed);
  if (!c.message) {
    // The event itself still reaches the instance, which posts nothing for it.
    ASSERT_TRUE(FlushToHost(handle));
    EXPECT_TRUE(parent_->messages().empty());
    return;
  }
  ASSERT_TRUE(testsupport::PumpUntil([&] { return !parent_->messages().empty(); }));
  // The host's own TranslateMessage may add a WM_CHAR for a key-down; only the first counts.
  const auto messages = parent_->messages();
  EXPECT_EQ(messages[0].message, c.message);
  EXPECT_EQ(messages[0].wparam, static_cast<WPARAM>('K'));
  EXPECT_EQ(messages[0].lparam, 0x00250001);
}

// Both kinds of key-down become WM_KEYDOWN. The value 4 lies just past KEYEVENT_CHAR, the last
// named type, and has no window message to stand for it.
INSTANTIATE_TEST_SUITE_P(
    Types,
    KeyForwardTest,
    ::testing::Values(KeyCase{"RawKeyDown", KEYEVENT_RAWKEYDOWN, WM_KEYDOWN},
                      KeyCase{"KeyDown", KEYEVENT_KEYDOWN, WM_KEYDOWN},
                      KeyCase{"KeyUp", KEYEVENT_KEYUP, WM_KEYUP},
                      KeyCase{"Char", KEYEVENT_CHAR, WM_CHAR},
                      KeyCase{"UnknownType", static_cast<cef_key_event_type_t>(4), 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// The response function takes no argument that names its browser, so its address has to do so: two
// browsers sharing one function could not be told apart.
TEST_F(BrowserTest, EachBrowserHandsTheHostItsOwnExecuteOnlyResponseFunction) {
  CefRefPtr<BrowserInstance> first = Instance(Create());
  CefRefPtr<BrowserInstance> second = Instance(Create());
  ASSERT_NE(first->response_function(), nullptr);
  ASSERT_NE(second->response_function(), nullptr);
  EXPECT_NE(first->response_function(), second->response_function());
  MEMORY_BASIC_INFORMATION info = {};
  // VirtualQuery returns 0 on failure and would leave the zeroed info untouched, so the protection
  // is compared only after this check.
  ASSERT_NE(VirtualQuery(reinterpret_cast<void*>(first->response_function()), &info, sizeof(info)),
            0u);
  // The page can be run and read but no longer written, so the function's code cannot be changed
  // by a stray write once it is handed out.
  EXPECT_EQ(info.Protect, static_cast<DWORD>(PAGE_EXECUTE_READ));
  // No query is pending: an answer finds nothing and returns normally.
  first->response_function()(42, 0, L"unused");
  first->response_function()(-1, -3, nullptr);
}

}  // namespace
}  // namespace browsertest
