// The custom-scheme handler on its own, with a provider of the test's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "fake_engine_threads.h"
#include "fake_request.h"
#include "scheme/scheme_handler.h"
#include "scheme_test_support.h"
#include "test_support.h"

using namespace dz;

namespace {

// What the provider was last asked. browser_id starts at -1 so that a real identifier of 0 can be
// told from a provider that was never called.
struct Asked {
  int times = 0;
  std::string url;
  int browser_id = -1;
  std::string body;
};

// Runs `fn` on the engine's IO thread, where the engine calls resource handlers.
void OnIo(const std::function<void()>& fn) {
  fakes::StartEngineThreads();
  // ASSERT_TRUE needs a void function and leaves only this helper when it fails; the calling test
  // goes on.
  ASSERT_TRUE(fakes::RunOnEngineThread(TID_IO, fn));
}

// Makes a provider that notes its arguments and answers before it returns, so the tests can check
// the callback's counts right after OnIo. The answer is copied into the provider, but asked is
// held as a plain pointer and must outlive the handler.
scheme::ContentProvider AnswerWith(Asked* asked, const std::string& answer) {
  return [asked, answer](const std::string& url, int browser_id, const std::string& body,
                         scheme::ContentReady ready) {
    ++asked->times;
    asked->url = url;
    asked->browser_id = browser_id;
    asked->body = body;
    ready(answer);
  };
}

TEST(SchemeHandlerTest, APostGetsTheWholeAnswerInSeveralReadsWithOpenHeaders) {
  // The letters repeat every 26 bytes, which does not divide the larger chunk sizes used below, so
  // a chunk that is lost, repeated or out of place changes the body.
  std::string answer(100000, '\0');
  for (size_t i = 0; i < answer.size(); ++i)
    answer[i] = static_cast<char>('a' + i % 26);
  Asked asked;
  CefRefPtr<CefResourceHandler> handler(
      new scheme::ClientSchemeHandler(AnswerWith(&asked, answer), 42));
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  // Only the first element counts, cut at its first zero byte.
  auto request =
      fakes::MakeRequest(L"s://d/x?y=1", {std::string("ab\0cd", 5), std::string("second")});
  OnIo([&] { EXPECT_TRUE(handler->ProcessRequest(request.get(), callback.get())); });
  EXPECT_EQ(asked.times, 1);
  EXPECT_EQ(asked.url, "s://d/x?y=1");
  EXPECT_EQ(asked.browser_id, 42);
  EXPECT_EQ(asked.body, "ab");
  EXPECT_EQ(callback->continued, 1);
  EXPECT_EQ(callback->cancelled, 0);

  // The first three sizes add up to 36865 bytes, which leaves 63135 for the fourth, so at least
  // four reads are needed. The handler may return less than asked, hence the check for more than 3
  // instead of an exact count.
  const schemetest::Served served = schemetest::ReadAll(handler, {1, 4096, 32768, 65536});
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.mime_type, "text/html");
  EXPECT_EQ(served.allow_origin, "*");
  EXPECT_EQ(served.length, 100000);
  EXPECT_GT(served.reads, 3);
  EXPECT_EQ(served.body, answer);
}

// The host is asked with an empty body and does answer, yet the request ends in Cancel.
// ProcessRequest still returns true, so the outcome shows only in the callback.
TEST(SchemeHandlerTest, ARequestWithoutABodyAsksTheHostAndIsCancelled) {
  Asked asked;
  CefRefPtr<CefResourceHandler> handler(
      new scheme::ClientSchemeHandler(AnswerWith(&asked, "text"), 1));
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  OnIo([&] {
    EXPECT_TRUE(handler->ProcessRequest(fakes::MakeRequest(L"s://d/").get(), callback.get()));
  });
  EXPECT_EQ(asked.times, 1);
  EXPECT_EQ(asked.body, "");
  EXPECT_EQ(callback->continued, 0);
  EXPECT_EQ(callback->cancelled, 1);
}

struct PreflightCase {
  const char* name;
  const char* asked_method;   // null: no Access-Control-Request-Method
  const char* asked_headers;  // null: no Access-Control-Request-Headers
  bool host_asked;
  int status;                   // 0: cancelled
  const char* allowed_methods;  // null: no such header
  const char* allowed_headers;  // null: no such header
};

class PreflightTest : public ::testing::TestWithParam<PreflightCase> {};

TEST_P(PreflightTest, PreflightsAreAnsweredWithoutAskingTheHost) {
  const PreflightCase c = GetParam();
  Asked asked;
  CefRefPtr<CefResourceHandler> handler(
      new scheme::ClientSchemeHandler(AnswerWith(&asked, "text"), 1));
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  auto request = fakes::MakeRequest(L"s://d/json");
  request->SetMethod("OPTIONS");
  if (c.asked_method)
    request->SetHeaderByName("Access-Control-Request-Method", c.asked_method, true);
  if (c.asked_headers)
    request->SetHeaderByName("Access-Control-Request-Headers", c.asked_headers, true);
  testsupport::LogCapture log;
  OnIo([&] { EXPECT_TRUE(handler->ProcessRequest(request.get(), callback.get())); });
  EXPECT_EQ(asked.times, c.host_asked ? 1 : 0);
  if (c.status == 0) {
    EXPECT_EQ(callback->cancelled, 1);
    EXPECT_EQ(callback->continued, 0);
    return;
  }
  ASSERT_EQ(callback->continued, 1);
  const schemetest::Served served = schemetest::ReadAll(handler, {4096});
  EXPECT_EQ(served.status, c.status);
  EXPECT_EQ(served.allow_origin, "*");
  EXPECT_EQ(served.length, 0);
  auto header = [&](const char* name) -> const char* {
    auto it = served.headers.find(name);
    return it == served.headers.end() ? nullptr : it->second.c_str();
  };
  auto same = [](const char* a, const char* b) {
    return a == b || (a && b && std::string(a) == b);
  };
  EXPECT_TRUE(same(header("Access-Control-Allow-Methods"), c.allowed_methods))
      << (header("Access-Control-Allow-Methods") ? header("Access-Control-Allow-Methods") : "none");
  EXPECT_TRUE(same(header("Access-Control-Allow-Headers"), c.allowed_headers))
      << (header("Access-Control-Allow-Headers") ? header("Access-Control-Allow-Headers") : "none");
  EXPECT_EQ(log.Contains("ERROR", "preflight"), !c.allowed_methods);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PreflightTest,
    ::testing::Values(
        PreflightCase{"JsonPost", "POST", "content-type,x-extra", false, 204, "POST",
                      "content-type,x-extra"},
        PreflightCase{"PutWithoutHeaders", "PUT", nullptr, false, 204, "PUT", nullptr},
        // Not a preflight: a script's own OPTIONS without a body, treated as any GET.
        PreflightCase{"PlainOptions", nullptr, nullptr, true, 0, nullptr, nullptr},
        // What no browser sends: nothing is allowed.
        PreflightCase{"LineBreakInMethod", "POST\r\nX-Injected: 1", nullptr, false, 204, nullptr,
                      nullptr},
        PreflightCase{"LineBreakInHeaders", "POST", "a\nb", false, 204, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<PreflightCase>& info) {
      return std::string(info.param.name);
    });

TEST(SchemeHandlerTest, AnEmptyAnswerToAPostIsAnEmpty200) {
  Asked asked;
  CefRefPtr<CefResourceHandler> handler(new scheme::ClientSchemeHandler(AnswerWith(&asked, ""), 1));
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  OnIo([&] {
    EXPECT_TRUE(
        handler->ProcessRequest(fakes::MakeRequest(L"s://d/", {"b"}).get(), callback.get()));
  });
  EXPECT_EQ(callback->continued, 1);
  const schemetest::Served served = schemetest::ReadAll(handler, {4096});
  EXPECT_EQ(served.status, 200);
  // Served starts with a length of -1, so the 0 must have been set by the handler's headers.
  EXPECT_EQ(served.length, 0);
  EXPECT_EQ(served.reads, 0);
}

TEST(SchemeHandlerTest, TheFactoryGivesRequestsWithoutABrowserIdentifierZero) {
  Asked asked;
  CefRefPtr<CefSchemeHandlerFactory> factory(
      new scheme::ClientSchemeHandlerFactory(AnswerWith(&asked, "x")));
  CefRefPtr<CefResourceHandler> handler;
  OnIo([&] {
    handler = factory->Create(nullptr, nullptr, "s", fakes::MakeRequest(L"s://d/", {"b"}).get());
  });
  ASSERT_TRUE(handler);
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  OnIo(
      [&] { handler->ProcessRequest(fakes::MakeRequest(L"s://d/", {"b"}).get(), callback.get()); });
  // The 0 must come from the factory, since Asked starts with -1.
  EXPECT_EQ(asked.browser_id, 0);
}

}  // namespace

namespace {

// A body element that claims more bytes than any allocation can hold.
class HugeElement : public fakes::FakePostDataElement {
 public:
  HugeElement() : FakePostDataElement("x") {}
  // Only the size is untrue: the element is built from the single byte x.
  size_t GetBytesCount() override { return static_cast<size_t>(-1) / 2; }
};

// The failure must stay inside ProcessRequest, which still returns true and cancels the request.
// The provider is not asked, because there is no body to give it.
TEST(SchemeHandlerTest, ABodyTooBigForMemoryFailsThatRequestOnly) {
  Asked asked;
  CefRefPtr<CefResourceHandler> handler(
      new scheme::ClientSchemeHandler(AnswerWith(&asked, "x"), 1));
  CefRefPtr<schemetest::NotingCallback> callback(new schemetest::NotingCallback());
  // The request starts without a body, and the odd element is attached by hand, since the body
  // list of MakeRequest takes strings.
  auto request = fakes::MakeRequest(L"s://d/");
  CefRefPtr<fakes::FakePostData> body(new fakes::FakePostData());
  body->AddElement(new HugeElement());
  request->SetPostData(body.get());
  OnIo([&] { EXPECT_TRUE(handler->ProcessRequest(request.get(), callback.get())); });
  EXPECT_EQ(asked.times, 0);
  EXPECT_EQ(callback->cancelled, 1);
  EXPECT_EQ(callback->continued, 0);
}

}  // namespace
