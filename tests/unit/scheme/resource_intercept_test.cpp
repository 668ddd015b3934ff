// Resource interception: the offer to the host, its setter, the served bytes and their type.
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <thread>

#include "browser_test_fixture.h"
#include "fake_engine_threads.h"
#include "scheme/resource_intercept.h"
#include "scheme_test_support.h"

using namespace dz;

namespace {

// The answer Intercept gives through the setter. With the defaults the setter is called with null
// data and length 0, which does not intercept, so a test that wants a handler has to set both data
// and length.
struct Answer {
  bool call_setter = true;
  int status = 0;
  int action = 1;
  const void* data = nullptr;
  int length = 0;
};

Answer g_answer;
int g_calls = 0;
std::string g_url;
int g_user = 0;
int g_browser = 0;
// The setter and context of the latest call are kept past the end of the callback, so that a test
// can use them once OfferToHost has returned.
DZ_SetResInterceptResult g_setter = nullptr;
void* g_context = nullptr;

void __cdecl Intercept(const char* url,
                       DZ_SetResInterceptResult set_result,
                       int user,
                       void* context,
                       int browser) {
  ++g_calls;
  g_url = url;
  g_user = user;
  g_browser = browser;
  g_setter = set_result;
  g_context = context;
  // Everything is noted before this point, so a test that keeps the setter from being called still
  // gets the setter and context to try later.
  if (g_answer.call_setter)
    set_result(g_answer.status, g_answer.action, g_answer.data, g_answer.length, context);
}

class ResourceInterceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // These globals outlive a test, so an answer or a count left by one test would leak into the
    // next. The other noted values keep what the last call wrote and mean something only after a
    // new call.
    g_answer = Answer();
    g_calls = 0;
    fakes::StartEngineThreads();
  }
};

TEST_F(ResourceInterceptTest, TheHostsBytesAreServedWholeWithTheTypeOfTheExtension) {
  // The zero byte in the middle would end a C string after two bytes, so the body matches only if
  // the given length of 5 decides how much is copied.
  static const char bytes[] = {'\x89', 'P', '\0', 'N', 'G'};
  g_answer.data = bytes;
  g_answer.length = 5;
  // The 4 reaches the callback as its user value and the 3 as its browser, as the checks below
  // show.
  CefRefPtr<CefResourceHandler> handler =
      resintercept::OfferToHost(&Intercept, 4, "http://h.test/a.png?x=a.b", 3, 11);
  ASSERT_TRUE(handler);
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_url, "http://h.test/a.png?x=a.b");
  EXPECT_EQ(g_user, 4);
  EXPECT_EQ(g_browser, 3);
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
    EXPECT_TRUE(handler->ProcessRequest(fakes::MakeRequest(L"http://h.test/a.png?x=a.b").get(),
                                        callback.get()));
  }));
  EXPECT_EQ(callback->continued, 1);
  // Five bytes asked for two at a time arrive as 2, 2 and 1, which makes the three reads checked
  // below.
  const schemetest::Served served = schemetest::ReadAll(handler, {2});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.mime_type, "image/png");
  EXPECT_EQ(served.allow_origin, "*");
  EXPECT_EQ(served.length, 5);
  EXPECT_EQ(served.body, std::string(bytes, 5));
  EXPECT_EQ(served.reads, 3);
}

TEST_F(ResourceInterceptTest, AnswersThatDoNotInterceptLeaveTheRequestAlone) {
  static const char bytes[] = "abc";
  // Each row differs in one field from the answer {true, 0, 1, bytes, 3}, so a refusal can be put
  // down to that field alone.
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"no setter call", {false, 0, 1, bytes, 3}},
      {"status not 0", {true, 1, 1, bytes, 3}},
      {"action 0", {true, 0, 0, bytes, 3}},
      {"action 2", {true, 0, 2, bytes, 3}},
      {"length 0", {true, 0, 1, bytes, 0}},
      {"negative length", {true, 0, 1, bytes, -5}},
      {"null data", {true, 0, 1, nullptr, 3}},
      // More bytes than could ever be copied: refused, not a crash.
      {"an absurd length", {true, 0, 1, bytes, INT_MAX}},
  };
  for (const auto& c : cases) {
    g_answer = c.answer;
    EXPECT_FALSE(resintercept::OfferToHost(&Intercept, 1, "http://h.test/", 1, 1)) << c.what;
  }
}

TEST_F(ResourceInterceptTest, ALengthBeyondTheHostsBufferIsRefused) {
  // One readable page followed by one that is not.
  char* pages = static_cast<char*>(VirtualAlloc(nullptr, 8192, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_TRUE(pages);
  // Only the first 4096 of the 8192 reserved bytes become readable. Reading the byte at offset
  // 4096 faults.
  ASSERT_TRUE(VirtualAlloc(pages, 4096, MEM_COMMIT, PAGE_READWRITE));
  memset(pages, 'x', 4096);
  g_answer.data = pages;
  // This length runs into the page that is not committed, so a copy of it has to fail halfway, and
  // the offer must end without a handler instead of bringing the process down.
  g_answer.length = 8192;
  EXPECT_FALSE(resintercept::OfferToHost(&Intercept, 1, "http://h.test/", 1, 1));
  // The same pointer with exactly the readable length is accepted, which shows that the refusal
  // above came from the length and not from the buffer.
  g_answer.length = 4096;
  CefRefPtr<CefResourceHandler> handler =
      resintercept::OfferToHost(&Intercept, 1, "http://h.test/", 1, 1);
  ASSERT_TRUE(handler);
  // The cast reaches the copied bytes directly, without driving the handler through headers and
  // reads.
  EXPECT_EQ(static_cast<resintercept::ClientResInterceptHandler*>(handler.get())->content(),
            std::string(4096, 'x'));
  // With MEM_RELEASE the size has to be 0, and the whole reservation goes at once.
  VirtualFree(pages, 0, MEM_RELEASE);
}

// A host callback that faults or throws (on the engine's IO thread in a real run) is stopped
// where it is called: the request goes to the network, and the next offer works.
void __cdecl FaultingIntercept(const char*, DZ_SetResInterceptResult, int, void*, int) {
  *static_cast<volatile int*>(nullptr) = 1;
}
// Unlike the access fault above, this is a C++ exception, so the two callbacks cover both ways a
// host function can fail.
void __cdecl ThrowingIntercept(const char*, DZ_SetResInterceptResult, int, void*, int) {
  throw std::runtime_error("host bug");
}

TEST_F(ResourceInterceptTest, AFaultingOrThrowingCallbackLeavesTheRequestToTheNetwork) {
  EXPECT_FALSE(resintercept::OfferToHost(&FaultingIntercept, 1, "http://h.test/", 1, 1));
  EXPECT_FALSE(resintercept::OfferToHost(&ThrowingIntercept, 1, "http://h.test/", 1, 1));
  // A working callback comes last to show that neither failure left the offering state unusable.
  // The length of 4 leaves out the terminating zero of the literal.
  static const char bytes[] = "fine";
  g_answer.data = bytes;
  g_answer.length = 4;
  EXPECT_TRUE(resintercept::OfferToHost(&Intercept, 1, "http://h.test/a.txt", 1, 1));
}

TEST_F(ResourceInterceptTest, UserValueZeroOrNoCallbackNeverAsksTheHost) {
  // The callback is valid here, so the user value 0 alone prevents the call.
  EXPECT_FALSE(resintercept::OfferToHost(&Intercept, 0, "http://h.test/", 1, 1));
  // Here the user value is good and only the callback is missing.
  EXPECT_FALSE(resintercept::OfferToHost(nullptr, 5, "http://h.test/", 1, 1));
  EXPECT_EQ(g_calls, 0);
}

TEST_F(ResourceInterceptTest, TheSetterDoesNothingAfterTheCallbackOrFromAnotherThread) {
  static const char bytes[] = "late";
  // The callback only stores the setter and context, so the offer ends unanswered and both belong
  // to a finished call from then on.
  g_answer.call_setter = false;
  EXPECT_FALSE(resintercept::OfferToHost(&Intercept, 1, "http://h.test/1", 1, 1));
  // The context of a finished call: nothing to write to, nothing happens.
  g_setter(0, 1, bytes, 4, g_context);
  g_setter(0, 1, bytes, 4, nullptr);
  // A second unanswered offer must also come back empty: the bytes handed over late must not turn
  // up as its answer.
  EXPECT_FALSE(resintercept::OfferToHost(&Intercept, 1, "http://h.test/2", 1, 1));

  // During a call, but from another thread.
  static DZ_ResInterceptCallback from_thread = [](const char*, DZ_SetResInterceptResult set, int,
                                                  void* context, int) {
    // The thread is joined inside the callback, so the offer is still open when the setter runs
    // and only the thread is wrong. The outer lambda captures nothing, since only then does it
    // convert to a function pointer; bytes is static and needs no capture.
    std::thread other([&] { set(0, 1, bytes, 4, context); });
    other.join();
  };
  EXPECT_FALSE(resintercept::OfferToHost(from_thread, 1, "http://h.test/3", 1, 1));
}

TEST(MimeFromUrlTest, TakesTheExtensionOfTheUrlWithoutQueryAndFragment) {
  // The rows mix the separators on purpose. In a.js#x?y.css the question mark belongs to the
  // fragment, so the cut has to come at the '#' and leave js, not css.
  const struct {
    const char* url;
    const char* mime;
  } cases[] = {
      {"http://h.test/data.json", "application/json"},
      {"http://h.test/a.png?x=a.b", "image/png"},
      {"http://h.test/a.png#frag.txt", "image/png"},
      {"http://h.test/a.js#x?y.css", "text/javascript"},
      {"http://h.test/page", "text/html"},  // the only dot is in the host: "test/page"
      {"http://localhost/page", "text/html"},
      {"http://h.test/file.", "text/html"},  // a trailing dot
      {"http://h.test/file.unknownext", "text/html"},
      {"", "text/html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resintercept::MimeFromUrl(c.url), c.mime) << c.url;
}

class InterceptOnBrowserTest : public browsertest::BrowserTest {};

TEST_F(InterceptOnBrowserTest, TheBrowsersLatestRegistrationDecidesAndZeroTurnsItOff) {
  static const char bytes[] = "{}";
  // This fixture does not derive from ResourceInterceptTest, so the shared answer and count are
  // reset here.
  g_answer = Answer();
  g_answer.data = bytes;
  g_answer.length = 2;
  g_calls = 0;
  const int handle = Create();
  CefRefPtr<BrowserInstance> instance = Instance(handle);
  // The engine asks on its IO thread.
  const auto offered = [&](CefRefPtr<CefBrowser> browser) {
    CefRefPtr<CefResourceHandler> handler;
    EXPECT_TRUE(fakes::RunOnEngineThread(TID_IO, [&] {
      handler = instance->GetResourceHandler(browser, nullptr, L"http://h.test/a.json");
    }));
    return handler;
  };
  instance->RegisterResIntercept(&Intercept, 6);
  // No browser yet: nothing is offered.
  EXPECT_FALSE(offered(nullptr));
  EXPECT_EQ(g_calls, 0);
  CefRefPtr<fakes::FakeBrowser> browser = Complete(handle);
  EXPECT_TRUE(offered(browser.get()));
  EXPECT_EQ(g_calls, 1);
  EXPECT_EQ(g_browser, handle);
  EXPECT_EQ(g_user, 6);
  // The same callback with user value 0 replaces the registration made with 6, and the count stays
  // at 1 because the host is no longer asked.
  instance->RegisterResIntercept(&Intercept, 0);
  EXPECT_FALSE(offered(browser.get()));
  EXPECT_EQ(g_calls, 1);
  // A nonzero value switches interception on again, so that the refusal after DestroyBrowser comes
  // from the closing and not from the earlier 0.
  instance->RegisterResIntercept(&Intercept, 8);
  instance->DestroyBrowser(false);
  EXPECT_FALSE(offered(browser.get()));
  EXPECT_EQ(g_calls, 1);
}

}  // namespace
