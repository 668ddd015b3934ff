// The script bridge's parts on their own: response texts, reading requests, the query record,
// the pending table and its lock, the render-side messages and the vendor cookie visitor.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bridge/pending_queries.h"
#include "bridge/query_dispatch.h"
#include "bridge/reader_writer_lock.h"
#include "bridge/render_messages.h"
#include "bridge/request_query.h"
#include "bridge/response_codes.h"
#include "bridge/vendor_cookie.h"
#include "fake_query_callback.h"
#include "scoped_config.h"

using namespace dz;

namespace {

using fakes::FakeQueryCallback;

// Exercises the pieces of the script bridge without a browser, while FakeQueryCallback records
// what a page would be told. Request cases go through ParseRequest first, and SessionIdOf and
// SplitMethod then work on the parsed root. Table tests follow a query from AddQuery through
// FindQuery to ReleaseQuery, which cancels it, and then load the table from several threads; the
// lock has its own test of who goes first. The last groups cover messages to and from the render
// side, and the cookie visitor together with the rule on which pages may use it.
struct CodeText {
  int code;
  const char* text;
};

class ResponseCodeTest : public ::testing::TestWithParam<CodeText> {};

TEST_P(ResponseCodeTest, HasItsFixedText) {
  EXPECT_STREQ(bridge::ResponseCodeText(GetParam().code), GetParam().text);
}

// The spelling mistakes are part of the fixed texts, so tidying one up fails here. Codes 0 to -11,
// -9998 and -9999 have their own text; -12, 1 and -10000 sit just outside those values and get the
// fallback.
INSTANTIATE_TEST_SUITE_P(Codes,
                         ResponseCodeTest,
                         ::testing::Values(CodeText{0, "CefApi success"},
                                           CodeText{-1, "CefApi no such api"},
                                           CodeText{-2, "CefApi session released"},
                                           CodeText{-3, "CefApi session not found"},
                                           CodeText{-4, "CefApi invalid argument format"},
                                           CodeText{-5, "CefApi disp catch un exptected error"},
                                           CodeText{-6, "CefApi bad param cnt"},
                                           CodeText{-7, "CefAi param not optional"},
                                           CodeText{-8, "CefApi other dispatch error"},
                                           CodeText{-9, "CefApi invalid param"},
                                           CodeText{-10, "CefApi client internal error"},
                                           CodeText{-11, "CefApi Invalid cefQuery param"},
                                           CodeText{-9999, "CefApi UnKownError"},
                                           CodeText{-9998, "CefApi UnKownException"},
                                           CodeText{-12, "CefApi things go wrong"},
                                           CodeText{-42, "CefApi things go wrong"},
                                           CodeText{1, "CefApi things go wrong"},
                                           CodeText{-10000, "CefApi things go wrong"}));

struct RequestCase {
  const char* name;
  // A std::string rather than a pointer, because the TooDeep case is put together at run time.
  std::string request;
  bridge::ParsedRequest::Kind kind;
  // Whole numbers within the int range count, even when written as a real: 7.0 gives 7. Anything
  // else gives 0 and no error: 7.5, "7", true, and 2147483648, which is one above the largest int.
  // A missing id reads as 0 too, so callers cannot tell these apart.
  int session_id;
  // A method needs exactly one dot. "external.a." has two and is refused, while "." has one and
  // splits into two empty names, so a successful split does not promise names that are filled in.
  bool has_method;
  const char* object_name;
  const char* method_name;
};

class ReadRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(ReadRequestTest, KindSessionAndMethod) {
  const RequestCase c = GetParam();
  const bridge::ParsedRequest parsed = bridge::ParseRequest(c.request);
  ASSERT_EQ(parsed.kind, c.kind) << parsed.error;
  // The other kinds have no root to take a session or method from, so their remaining fields are
  // not compared.
  if (c.kind != bridge::ParsedRequest::Kind::kDocument)
    return;
  EXPECT_EQ(bridge::SessionIdOf(parsed.root), c.session_id);
  std::string object_name, method_name;
  ASSERT_EQ(bridge::SplitMethod(parsed.root, &object_name, &method_name), c.has_method);
  if (c.has_method) {
    EXPECT_EQ(object_name, c.object_name);
    EXPECT_EQ(method_name, c.method_name);
  }
}

using Kind = bridge::ParsedRequest::Kind;

// kNotJson is for text that does not parse, such as a truncated object or a lone escaped
// surrogate. kInvalid is for JSON whose top level is neither an object nor null: an array, a
// number, a string. null itself counts as a document, with session 0 and no method.
INSTANTIATE_TEST_SUITE_P(
    Requests,
    ReadRequestTest,
    ::testing::Values(
        RequestCase{"Plain", R"({"method":"external.hello","sessionId":7})", Kind::kDocument, 7,
                    true, "external", "hello"},
        RequestCase{"Comments",
                    "/* lead */ {\"method\": // the call\n \"external.hello\", \"sessionId\": 3}",
                    Kind::kDocument, 3, true, "external", "hello"},
        RequestCase{"IntegralReal", R"({"method":"a.b","sessionId":7.0})", Kind::kDocument, 7, true,
                    "a", "b"},
        RequestCase{"Fraction", R"({"method":"a.b","sessionId":7.5})", Kind::kDocument, 0, true,
                    "a", "b"},
        RequestCase{"StringSession", R"({"method":"a.b","sessionId":"7"})", Kind::kDocument, 0,
                    true, "a", "b"},
        RequestCase{"BoolSession", R"({"method":"a.b","sessionId":true})", Kind::kDocument, 0, true,
                    "a", "b"},
        RequestCase{"MaxSession", R"({"method":"a.b","sessionId":2147483647})", Kind::kDocument,
                    2147483647, true, "a", "b"},
        RequestCase{"MinSession", R"({"method":"a.b","sessionId":-2147483648})", Kind::kDocument,
                    -2147483647 - 1, true, "a", "b"},
        RequestCase{"AboveRange", R"({"method":"a.b","sessionId":2147483648})", Kind::kDocument, 0,
                    true, "a", "b"},
        RequestCase{"FarBeyond", R"({"method":"a.b","sessionId":1e300})", Kind::kDocument, 0, true,
                    "a", "b"},
        RequestCase{"NoMethod", R"({"sessionId":1})", Kind::kDocument, 1, false, "", ""},
        RequestCase{"NumberMethod", R"({"method":5})", Kind::kDocument, 0, false, "", ""},
        RequestCase{"NoDot", R"({"method":"externalhello"})", Kind::kDocument, 0, false, "", ""},
        RequestCase{"TwoDots", R"({"method":"external.a.b"})", Kind::kDocument, 0, false, "", ""},
        RequestCase{"TrailingDot", R"({"method":"external.a."})", Kind::kDocument, 0, false, "",
                    ""},
        RequestCase{"EmptyParts", R"({"method":"."})", Kind::kDocument, 0, true, "", ""},
        RequestCase{"Null", "null", Kind::kDocument, 0, false, "", ""},
        RequestCase{"Array", R"([{"method":"external.hello"}])", Kind::kInvalid, 0, false, "", ""},
        RequestCase{"Number", "42", Kind::kInvalid, 0, false, "", ""},
        RequestCase{"String", R"("external.hello")", Kind::kInvalid, 0, false, "", ""},
        RequestCase{"TooDeep", std::string(5000, '[') + std::string(5000, ']'), Kind::kInvalid, 0,
                    false, "", ""},
        RequestCase{"NotJson", "hello host", Kind::kNotJson, 0, false, "", ""},
        RequestCase{"Empty", "", Kind::kNotJson, 0, false, "", ""},
        RequestCase{"Truncated", R"({"method":"external.hello")", Kind::kNotJson, 0, false, "", ""},
        RequestCase{"LoneEscapedSurrogate", R"({"method":"a.b","x":"\ud800"})", Kind::kNotJson, 0,
                    false, "", ""}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(RequestQueryTest, AnswersThroughTheRouterCallbackInUtf16) {
  CefRefPtr<FakeQueryCallback> callback(new FakeQueryCallback(true));
  // The id needs more than 32 bits, so it would come back changed if it passed through an int on
  // the way.
  auto query = RequestQuery::CreateInstance(0x123456789LL, callback, true, "{}");
  EXPECT_EQ(query->query_id(), 0x123456789LL);
  EXPECT_EQ(query->request(), "{}");
  EXPECT_TRUE(query->persistent());
  // These three bytes are the UTF-8 form of U+9875. The query holds UTF-8, and the callback must
  // receive one UTF-16 character.
  query->Success("\xE9\xA1\xB5");
  query->Failure(-3, "bad \xE9\xA1\xB5");
  const auto calls = callback->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].success);
  EXPECT_EQ(calls[0].text, L"页");
  EXPECT_FALSE(calls[1].success);
  EXPECT_EQ(calls[1].code, -3);
  EXPECT_EQ(calls[1].text, L"bad 页");
}

TEST(RequestQueryTest, CancelEndsOnlySubscriptions) {
  CefRefPtr<FakeQueryCallback> persistent(new FakeQueryCallback(true));
  CefRefPtr<FakeQueryCallback> one_shot(new FakeQueryCallback(false));
  // Cancel tells a persistent query's page that its subscription has ended. A one-shot query gets
  // no message at all, so its page hears nothing from the cancellation.
  RequestQuery::CreateInstance(1, persistent, true, "")->Cancel();
  RequestQuery::CreateInstance(2, one_shot, false, "")->Cancel();
  ASSERT_EQ(persistent->calls().size(), 1u);
  EXPECT_EQ(persistent->calls()[0].code, 0);
  EXPECT_EQ(persistent->calls()[0].text, L"unsubscribe...");
  EXPECT_TRUE(one_shot->calls().empty());
}

TEST(RequestQueryTest, CountsAndElapsedTime) {
  auto query = RequestQuery::CreateInstance(1, nullptr, false, "");
  EXPECT_EQ(query->ref_count(), 1);
  query->IncrementRef();
  query->DecrementRef();
  query->DecrementRef();
  // The count goes 1, 2, 1, 0 and the query still works afterwards: reaching zero deletes nothing,
  // as the shared pointer owns the object.
  EXPECT_EQ(query->ref_count(), 0);
  const int64_t first = query->ElapsedMs();
  EXPECT_GE(first, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // Asks for 20 ms after a sleep of 30, which leaves room for a coarse clock.
  EXPECT_GE(query->ElapsedMs(), first + 20);
  // Without a callback nothing is answered and nothing breaks.
  query->Success("x");
  query->Failure(-1, "x");
}

TEST(PendingQueriesTest, AddFindReleaseAndReplace) {
  bridge::PendingQueries table;
  CefRefPtr<FakeQueryCallback> first(new FakeQueryCallback(true));
  CefRefPtr<FakeQueryCallback> second(new FakeQueryCallback(true));
  table.AddQuery(5, first, true, "a");
  EXPECT_EQ(table.FindQuery(5)->request(), "a");
  EXPECT_FALSE(table.FindQuery(6));
  // The same id again: replaced without a word to the first page.
  table.AddQuery(5, second, true, "b");
  EXPECT_EQ(table.size(), 1u);
  EXPECT_EQ(table.FindQuery(5)->request(), "b");
  EXPECT_TRUE(first->calls().empty());

  // Taken before the release, so this pointer is what keeps the query alive once the table has let
  // go of it.
  std::shared_ptr<RequestQuery> held = table.FindQuery(5);
  table.ReleaseQuery(5);
  // Releasing an id a second time, or one that was never added, does nothing. That is why a single
  // "unsubscribe..." is expected below.
  table.ReleaseQuery(5);
  table.ReleaseQuery(77);
  EXPECT_FALSE(table.FindQuery(5));
  EXPECT_EQ(table.size(), 0u);
  ASSERT_EQ(second->calls().size(), 1u);
  EXPECT_EQ(second->calls()[0].text, L"unsubscribe...");
  // A holder keeps a removed query usable.
  held->Success("late");
  // The first call is the cancellation and the second is "late", which still reaches the page
  // through the held pointer.
  EXPECT_EQ(second->calls().size(), 2u);
}

TEST(PendingQueriesTest, DestructionDropsEntriesWithoutAMessage) {
  CefRefPtr<FakeQueryCallback> callback(new FakeQueryCallback(true));
  {
    bridge::PendingQueries table;
    table.AddQuery(1, callback, true, "");
  }
  EXPECT_TRUE(callback->calls().empty());
  // Only the test's own reference is left, so the table gave up its entry. Unlike ReleaseQuery,
  // the destructor does not cancel, even for a persistent query.
  EXPECT_TRUE(callback->HasOneRef());
}

TEST(PendingQueriesTest, ParallelUseKeepsEveryEntry) {
  bridge::PendingQueries table;
  constexpr int kWriters = 4;
  constexpr int kPerWriter = 500;
  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < 3; ++r) {
    threads.emplace_back([&] {
      while (!stop) {
        // Ids 0 to 49 belong to the first writer, so lookups run against entries that are being
        // added and removed. How many are found depends on timing and is not checked.
        for (int id = 0; id < 50; ++id)
          found += table.FindQuery(id) ? 1 : 0;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&table, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        // Gives writers separate ranges, 0 to 499, 500 to 999 and so on, so no writer replaces
        // another's entry.
        const int64_t id = w * kPerWriter + i;
        table.AddQuery(id, nullptr, false, std::to_string(id));
        // Odd positions are released again. 250 of each writer's 500 entries stay, which makes 4 *
        // 500 / 2 = 1000 in the final count.
        if (i % 2)
          table.ReleaseQuery(id);
      }
    });
  }
  for (auto& writer : writers)
    writer.join();
  // Set after the writers are joined, so that readers keep going during all the writing, and
  // before the readers are joined, as they loop until they see it.
  stop = true;
  for (auto& reader : threads)
    reader.join();
  EXPECT_EQ(table.size(), static_cast<size_t>(kWriters * kPerWriter / 2));
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kPerWriter; i += 2) {
      const int64_t id = w * kPerWriter + i;
      auto query = table.FindQuery(id);
      ASSERT_TRUE(query) << id;
      EXPECT_EQ(query->request(), std::to_string(id));
    }
  }
}

TEST(ReaderWriterLockTest, ReadersShareAndAWaitingWriterHoldsBackNewReaders) {
  bridge::ReaderWriterLock lock;
  lock.lock_shared();
  // A second reader gets in while only readers hold the lock.
  std::atomic<bool> second_reader{false};
  // Runs on another thread while this one holds its shared lock. If readers excluded each other,
  // the join would never return.
  std::thread([&] {
    lock.lock_shared();
    second_reader = true;
    lock.unlock_shared();
  }).join();
  EXPECT_TRUE(second_reader);

  std::atomic<bool> writer_in{false};
  std::thread writer([&] {
    lock.lock();
    writer_in = true;
    lock.unlock();
  });
  // The writer is queued once a new reader can no longer get in without waiting.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool refused = false;
  // There is no direct sign that the writer is waiting, so this polls until a shared attempt is
  // refused. Each successful attempt is undone at once, since a leftover hold would keep the
  // writer out for good.
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    if (lock.try_lock_shared())
      lock.unlock_shared();
    else
      refused = true;
    std::this_thread::yield();
  }
  ASSERT_TRUE(refused);
  // The first shared lock is still held by this thread, so the writer can be queued but not
  // inside.
  EXPECT_FALSE(writer_in);
  // A reader that comes now waits behind the writer.
  std::atomic<bool> writer_was_first{false};
  std::thread late_reader([&] {
    lock.lock_shared();
    // Read while the shared lock is held: it is true only if the writer had its turn before this
    // reader got in.
    writer_was_first = writer_in.load();
    lock.unlock_shared();
  });
  // Gives up the last shared hold and lets the queue move. It must come before the joins, because
  // both threads wait for it.
  lock.unlock_shared();
  writer.join();
  late_reader.join();
  EXPECT_TRUE(writer_in);
  EXPECT_TRUE(writer_was_first);
}

TEST(RenderMessagesTest, NamesAreExactAndCaseSensitive) {
  EXPECT_EQ(bridge::KindOf(CefProcessMessage::Create("sessionReleased")),
            bridge::RenderMessageKind::kSessionReleased);
  EXPECT_EQ(bridge::KindOf(CefProcessMessage::Create("notifymessage")),
            bridge::RenderMessageKind::kNotify);
  // Near misses in case, a trailing space and an empty name all count as other messages; nothing
  // is trimmed or folded.
  for (const char* other :
       {"NotifyMessage", "notifyMessage", "sessionreleased", "notifymessage ", "cefQueryMsg", ""}) {
    EXPECT_EQ(bridge::KindOf(CefProcessMessage::Create(other)), bridge::RenderMessageKind::kOther)
        << other;
  }
  EXPECT_EQ(bridge::KindOf(nullptr), bridge::RenderMessageKind::kOther);
}

TEST(RenderMessagesTest, ArgumentsAndTheMessagesSent) {
  CefRefPtr<CefProcessMessage> released = CefProcessMessage::Create("sessionReleased");
  released->GetArgumentList()->SetInt(0, 12);
  // 0xD800 is half of a surrogate pair and has no UTF-8 form. It turns into U+FFFD, the bytes EF
  // BF BD, and the text around it survives.
  released->GetArgumentList()->SetString(1, L"t\xD800页");
  const bridge::SessionReleased read = bridge::ReadSessionReleased(released);
  EXPECT_EQ(read.session_id, 12);
  EXPECT_EQ(read.text, "t\xEF\xBF\xBD\xE9\xA1\xB5");
  // A message without arguments reads as session 0 and empty text instead of failing.
  const bridge::SessionReleased empty =
      bridge::ReadSessionReleased(CefProcessMessage::Create("sessionReleased"));
  EXPECT_EQ(empty.session_id, 0);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(bridge::ReadNotifyText(CefProcessMessage::Create("notifymessage")), L"");

  CefRefPtr<CefDictionaryValue> methods = CefDictionaryValue::Create();
  methods->SetInt("marker", 1);
  CefRefPtr<CefProcessMessage> info = bridge::CreateInitializeInfo(methods, L"");
  EXPECT_EQ(info->GetName().ToWString(), L"initalize_info");
  EXPECT_EQ(info->GetArgumentList()->GetDictionary(0)->GetInt("marker"), 1);
  // GetString also returns an empty string for a missing argument, so the type is what proves that
  // one was sent. The bool below is checked in the same way.
  EXPECT_EQ(info->GetArgumentList()->GetType(1), VTYPE_STRING);
  EXPECT_EQ(info->GetArgumentList()->GetString(1).ToWString(), L"");

  CefRefPtr<CefProcessMessage> shown = bridge::CreateShowWindowNotify(false);
  EXPECT_EQ(shown->GetName().ToWString(), L"TopParentWndShowWindowNotify");
  EXPECT_EQ(shown->GetArgumentList()->GetType(0), VTYPE_BOOL);
  EXPECT_FALSE(shown->GetArgumentList()->GetBool(0));
}

CefCookie Cookie(const wchar_t* name, const wchar_t* value) {
  CefCookie cookie;
  cookie.name = name;
  cookie.value = value;
  return cookie;
}

TEST(VisitVelCookieTest, CollectsUserAndTicketInVisitOrderAndAnswersAfterTheLast) {
  CefRefPtr<FakeQueryCallback> callback(new FakeQueryCallback(false));
  CefRefPtr<bridge::VisitVelCookie> visitor(new bridge::VisitVelCookie(callback));
  const CefCookie cookies[] = {Cookie(L"ticket", L"T1"), Cookie(L"other", L"x"),
                               Cookie(L"User", L"no"), Cookie(L"user", L"u页")};
  // The visitor knows the last cookie by its index: with a total of 4 it answers at index 3 and
  // not before. Visit returns true so that the walk goes on, and leaves delete_cookie false so
  // that the cookie stays in the store.
  for (int i = 0; i < 4; ++i) {
    bool delete_cookie = false;
    EXPECT_TRUE(visitor->Visit(cookies[i], i, 4, delete_cookie));
    EXPECT_FALSE(delete_cookie);
    EXPECT_EQ(callback->calls().size(), i == 3 ? 1u : 0u);
  }
  // Names match by exact case, so User is left out. Pairs keep the visit order, and the last one
  // ends in a semicolon too.
  EXPECT_EQ(callback->calls()[0].text, L"ticket=T1;user=u页;");
}

TEST(VisitVelCookieTest, WithoutMatchingCookiesTheAnswerIsEmpty) {
  CefRefPtr<FakeQueryCallback> callback(new FakeQueryCallback(false));
  CefRefPtr<bridge::VisitVelCookie> visitor(new bridge::VisitVelCookie(callback));
  bool delete_cookie = false;
  // Index 0 of 1 is also the last cookie, so the answer is due now. It is sent even when nothing
  // matched, and the page is not left waiting.
  visitor->Visit(Cookie(L"a", L"1"), 0, 1, delete_cookie);
  ASSERT_EQ(callback->calls().size(), 1u);
  EXPECT_TRUE(callback->calls()[0].success);
  EXPECT_EQ(callback->calls()[0].text, L"");
}

struct PlaceCase {
  const char* name;
  // The text of a whole ini file; an empty one leaves the built-in host and domain in force.
  const wchar_t* config;
  const wchar_t* url;
  bool allowed;
};

class VendorCookiePlaceTest : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(VendorCookiePlaceTest, FileUrlsAndTheAllowedHostOnly) {
  const PlaceCase c = GetParam();
  // Must exist before ReadVendorCookieSettings runs, since that call reads the host from it.
  testsupport::ScopedConfig config(c.config);
  EXPECT_EQ(bridge::MayReadVendorCookies(c.url, bridge::ReadVendorCookieSettings()), c.allowed);
}

// The host is compared as a whole, so a longer name that starts or ends with it is refused, as is
// one that appears in the query part. Both http and https pass. A configured host replaces the
// default instead of adding to it. about:blank has no host, and an empty configured host must not
// be taken as a match for it; file URLs pass in either case.
INSTANTIATE_TEST_SUITE_P(
    Places,
    VendorCookiePlaceTest,
    ::testing::Values(
        PlaceCase{"File", L"", L"file:///C:/app/index.html", true},
        PlaceCase{"DefaultHost", L"", L"https://www.norixsoft.com/account", true},
        PlaceCase{"DefaultHostOverHttp", L"", L"http://www.norixsoft.com/", true},
        PlaceCase{"OtherHost", L"", L"https://evil.example/", false},
        PlaceCase{"SuffixIsNotEnough", L"", L"https://www.norixsoft.com.evil.example/", false},
        PlaceCase{"SubdomainIsNotEnough", L"", L"https://a.www.norixsoft.com/", false},
        PlaceCase{"HostInTheQuery", L"", L"https://evil.example/?www.norixsoft.com", false},
        PlaceCase{"Blank", L"", L"about:blank", false},
        PlaceCase{"NoPage", L"", L"", false},
        PlaceCase{"ConfiguredHost", L"[Cef]\r\nNorixCookiePageHost=pages.vendor.test\r\n",
                  L"http://pages.vendor.test/x", true},
        PlaceCase{"ConfiguredHostReplacesTheDefault",
                  L"[Cef]\r\nNorixCookiePageHost=pages.vendor.test\r\n",
                  L"https://www.norixsoft.com/", false},
        PlaceCase{"EmptyHostAllowsFilesOnly", L"[Cef]\r\nNorixCookiePageHost=\r\n", L"about:blank",
                  false},
        PlaceCase{"EmptyHostStillAllowsFiles", L"[Cef]\r\nNorixCookiePageHost=\r\n",
                  L"file:///C:/a.html", true}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) { return std::string(info.param.name); });

TEST(VendorCookieSettingsTest, DefaultsAndOverrides) {
  {
    testsupport::ScopedConfig config(L"");
    const bridge::VendorCookieSettings settings = bridge::ReadVendorCookieSettings();
    EXPECT_EQ(settings.page_host, L"www.norixsoft.com");
    EXPECT_EQ(settings.cookie_domain, L"norixsoft.com");
  }
  // The block above has ended, so its empty config is gone before this one takes its place.
  testsupport::ScopedConfig config(L"[Cef]\r\nNorixCookieDomain=vendor.test\r\n");
  EXPECT_EQ(bridge::ReadVendorCookieSettings().cookie_domain, L"vendor.test");
}

}  // namespace
