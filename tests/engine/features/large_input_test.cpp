// The page features against very large texts, with real Chromium: queries, answers and process
// messages of ten megabytes and of the longest a page may send, ones longer than that, and
// Chromium's own messages longer than the engine reads.
#include <gtest/gtest.h>

#include "engine/core/chromium_test_support.h"
#include "feature_test_page.h"
#include "page_input_fixture.h"
#include "router_test_handler.h"
#include "src/devtools/devtools_connection.h"
#include "src/devtools/devtools_framing.h"
#include "src/render/render_side_messages.h"
#include "test_client.h"

namespace features_test {
namespace {

using testing_chromium::LogCapture;

constexpr size_t kTenMiB = 10u * 1024 * 1024;

std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

// A text of |units| UTF-16 units that needs escaping and every width of UTF-8, in script (to
// build it in the page) and in UTF-8 (to compare).
constexpr const char kMixedUnitScript[] = R"('ab"\\ \u00e9\u4e2d\ud83d\ude00\n')";
const std::string kMixedUnitUtf8 = u8"ab\"\\ \u00e9\u4e2d\U0001F600\n";
constexpr size_t kMixedUnitLength = 10;  // UTF-16 units of one unit
std::string MixedScript(size_t units) {
  return std::string(kMixedUnitScript) + ".repeat(" + std::to_string(units / kMixedUnitLength) +
         ")";
}
std::string MixedUtf8(size_t units) {
  return Repeat(kMixedUnitUtf8, units / kMixedUnitLength);
}

TEST_F(PageInputTest, LargeQueriesArriveWholeOrFailWithAReason) {
  LogCapture log;
  Open();
  page_->Eval("window.big = " + MixedScript(kTenMiB) + "; true");
  ASSERT_EQ(page_->Eval("big.length"), kTenMiB);

  // Ten megabytes each way.
  page_->Eval("window.up = new Promise(ok => cefQuery({request: big, onSuccess: ok})); true");
  const std::string expected = MixedUtf8(kTenMiB);
  QueryRecord up;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& query : handler_.Queries()) {
      if (query.request.size() > 1000)
        up = query;
    }
    return up.callback != nullptr;
  }));
  EXPECT_TRUE(up.request == expected) << "a request of " << up.request.size() << " bytes";
  up.callback->Success(CefString(expected));
  EXPECT_EQ(page_->Eval("up.then(r => [r.length, r === big])"), Json({kTenMiB, true}));

  // The longest a page may send and be sent, in the text that widens most on the wire (six
  // bytes a character), arrive whole too.
  const size_t longest = dzengine::kMaxPageMessageChars;
  page_->Eval("cefQuery({request: '\\u4e2d'.repeat(" + std::to_string(longest - 100) + ")}); true");
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& query : handler_.Queries()) {
          if (query.request.size() > 3 * kTenMiB)
            up = query;
        }
        return up.request.size() > 3 * kTenMiB;
      },
      60000));
  EXPECT_TRUE(up.request == Repeat(u8"\u4e2d", longest - 100));
  up.callback->Success("");
  page_->Eval(
      "window.widest = new Promise(ok => cefQuery({request: 'widest',"
      " onSuccess: r => ok([r.length, r === '\\x01'.repeat(r.length)])})); true");
  WaitForRequest("widest").callback->Success(CefString(std::wstring(longest, L'\x01')));
  EXPECT_EQ(page_->Eval("widest", 60000), Json({longest, true}));

  // Longer than a page may send: the page hears at once, the host never.
  const size_t too_long = dzengine::kMaxPageMessageChars + 1;
  EXPECT_EQ(page_->Eval("new Promise(ok => cefQuery({request: 'x'.repeat(" +
                        std::to_string(too_long) + "), onFailure: (c, t) => ok([c, t])}))"),
            Json({dzengine::kRequestTooLargeCode, dzengine::kRequestTooLargeText}));
  EXPECT_TRUE(
      WaitUntil([&] { return log.Contains("refused to send its message \"cefQueryMsg\""); }));
  for (const auto& query : handler_.Queries())
    EXPECT_NE(query.request.rfind("xxxx", 0), 0u);

  // An answer longer than a page takes ends the query (also a persistent one) with a failure.
  for (bool persistent : {false, true}) {
    const std::string request = persistent ? "long answer, persistent" : "long answer";
    page_->Eval("window.answer = new Promise(ok => cefQuery({request: '" + request +
                "', persistent: " + (persistent ? "true" : "false") +
                ", onSuccess: r => ok('success ' + r.length), onFailure: (c, t) => ok([c, t])}));"
                " true");
    QueryRecord query = WaitForRequest(request);
    query.callback->Success(CefString(std::wstring(too_long, L'z')));
    EXPECT_EQ(page_->Eval("answer"),
              Json({dzengine::kResponseTooLargeCode, dzengine::kResponseTooLargeText}))
        << request;
    query.callback->Success("after the end");  // the query is over
    // A subscription ended so is reported to its handler.
    if (persistent)
      EXPECT_TRUE(WaitUntil([&] { return handler_.WasCanceled(query.id); }));
    else
      EXPECT_FALSE(handler_.WasCanceled(query.id));
  }
  EXPECT_TRUE(log.Contains("more than a page takes"));
  EXPECT_EQ(router_->GetPendingCount(nullptr, nullptr), 0);
  ExpectPageWorks();
}

TEST_F(PageInputTest, LargeProcessMessagesArriveWholeOrAreRefused) {
  LogCapture log;
  Open();
  page_->Eval("window.big = " + MixedScript(kTenMiB) +
              "; window.down = [];"
              " DzBridge.addEventListener('message', e => down.push([e.detail.name,"
              " typeof e.detail.args[0] === 'string' ? e.detail.args[0].length : -1,"
              " e.detail.args[0] === big, e.detail.args[1]])); true");
  const std::string expected = MixedUtf8(kTenMiB);

  // Page to host.
  EXPECT_EQ(page_->Eval("DzBridge.sendMessage('big.up', big, 7); true"), true);
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("big.up").size() == 1; }));
  CefRefPtr<CefListValue> args = client_->Messages("big.up")[0].message->GetArgumentList();
  EXPECT_TRUE(args->GetString(0).ToString() == expected);
  EXPECT_EQ(args->GetInt(1), 7);
  const std::string too_long = "'x'.repeat(" + std::to_string(dzengine::kMaxPageMessageChars) + ")";
  for (const std::string& call :
       {"DzBridge.sendMessage('huge.up', " + too_long + ")", "DzBridge.notify(" + too_long + ")",
        "DzBridge.createSession(3).release(" + too_long + ")"}) {
    EXPECT_EQ(page_->Eval("(() => { try { " + call +
                          "; return 'sent'; }"
                          " catch (e) { return e.name; } })()"),
              "RangeError")
        << call;
  }
  // The session whose release was refused is still open and can be released.
  EXPECT_EQ(page_->Eval("DzBridge.createSession(4).release('fine')"), true);
  ASSERT_TRUE(WaitUntil([&] { return client_->Messages("sessionReleased").size() == 1; }));
  EXPECT_EQ(client_->Messages("sessionReleased")[0].message->GetArgumentList()->GetInt(0), 4);
  EXPECT_TRUE(client_->Messages("huge.up").empty());
  EXPECT_TRUE(client_->Messages("notifymessage").empty());

  // Host to page: ten megabytes arrive whole; a message longer than the DevTools pipe takes (a
  // control character is six bytes on the wire) is dropped and does not hold up later ones.
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("big.down");
  message->GetArgumentList()->SetString(0, CefString(expected));
  message->GetArgumentList()->SetInt(1, 8);
  SendToPage(message);
  CefRefPtr<CefProcessMessage> huge = CefProcessMessage::Create("huge.down");
  const size_t huge_length = dzengine::DevToolsConnection::kMaxCommandBytes / 6 + 1;
  huge->GetArgumentList()->SetString(0, std::wstring(huge_length, L'\x01'));
  SendToPage(huge);
  CefRefPtr<CefProcessMessage> small = CefProcessMessage::Create("small.down");
  small->GetArgumentList()->SetString(0, "s");
  SendToPage(small);
  ASSERT_TRUE(page_->WaitForTrue("down.length === 2", 60000));
  EXPECT_EQ(page_->Eval("down"), Json::parse(R"([["big.down", 10485760, true, 8],
                                                 ["small.down", 1, false, null]])"));
  EXPECT_TRUE(log.Contains("message \"huge.down\" for frame"));
  ExpectPageWorks();
}

// A page that sends huge requests faster than they are answered: no more than the flow bound of
// them is on its way at once; the rest wait in the page, in order, and go as earlier ones end.
TEST_F(PageInputTest, HugeRequestsWaitInThePageWhileTheFlowBoundIsFull) {
  Open();
  const size_t huge = dzengine::kMaxPageMessageChars - 200;
  const size_t fit = dzengine::kMaxQueryCharsInFlight / huge;  // at once
  ASSERT_GE(fit, 2u);
  page_->Eval("window.big = 'x'.repeat(" + std::to_string(huge) +
              "); window.ends = []; window.ids = [];"
              " for (let i = 0; i < " +
              std::to_string(fit + 2) +
              "; ++i)"
              "   ids.push(cefQuery({request: i + big, onSuccess: r => ends.push(i + ':' + r),"
              "                      onFailure: (c, t) => ends.push(i + ':' + c)})); true");
  auto huge_ones = [&] {
    std::vector<QueryRecord> out;
    for (const auto& query : handler_.Queries()) {
      if (query.request.size() > huge)
        out.push_back(query);
    }
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return huge_ones().size() == fit; }, 60000));
  // Small requests do not wait behind them.
  page_->Eval("cefQuery({request: 'small', onSuccess: r => ends.push('small:' + r)}); true");
  WaitForRequest("small").callback->Success("s");
  ASSERT_TRUE(page_->WaitForTrue("ends.includes('small:s')"));
  EXPECT_EQ(huge_ones().size(), fit);
  // A waiting request that is cancelled never reaches the browser.
  EXPECT_EQ(page_->Eval("cefQueryCancel(ids[" + std::to_string(fit + 1) + "])"), true);

  // Each end lets the next one go, in the order of the calls.
  huge_ones()[0].callback->Success("a");
  ASSERT_TRUE(WaitUntil([&] { return huge_ones().size() == fit + 1; }, 60000));
  EXPECT_EQ(huge_ones()[fit].request.substr(0, 4), std::to_string(fit) + "xxx");
  for (size_t i = 1; i <= fit; ++i)
    huge_ones()[i].callback->Failure(-5, "later");
  ASSERT_TRUE(page_->WaitForTrue("ends.length === " + std::to_string(fit + 2)));
  EXPECT_EQ(page_->Eval("ends.slice(0, 2)"), Json({"small:s", "0:a"}));
  Sleep(500);
  EXPECT_EQ(huge_ones().size(), fit + 1) << "the cancelled one stayed in the page";
  page_->Eval("delete window.big; true");
  ExpectPageWorks();
}

// A page's request that the engine cannot take (here: longer than the connection is set to
// read) fails its query instead of leaving the page waiting; other messages are logged.
TEST_F(PageInputTest, ARequestTheEngineCannotTakeFailsItsQuery) {
  LogCapture log;
  Open();
  struct Limit {
    std::shared_ptr<dzengine::DevToolsConnection> connection;
    ~Limit() { connection->SetMaxMessageBytes(dzengine::MessageFramer::kMaxMessageBytes); }
  } limit{page_->connection()};
  limit.connection->SetMaxMessageBytes(1024 * 1024);
  for (bool persistent : {false, true}) {
    EXPECT_EQ(
        page_->Eval(std::string("new Promise(ok => cefQuery({request: 'q' + 'x'.repeat(") +
                        "2000000), persistent: " + (persistent ? "true" : "false") +
                        ", onSuccess: () => ok('answered'), onFailure: (c, t) => ok([c, t])}))",
                    60000),
        Json({dzengine::kRequestLostCode, dzengine::kRequestLostText}))
        << persistent;
  }
  EXPECT_TRUE(log.Contains("could not be taken (too long"));
  for (const auto& query : handler_.Queries())
    EXPECT_NE(query.request.rfind("qxxx", 0), 0u);
  page_->Eval("DzBridge.sendMessage('big.up', 'y'.repeat(2000000)); true");
  EXPECT_TRUE(WaitUntil([&] { return log.Contains("\"big.up\" could not be taken"); }, 30000));
  EXPECT_TRUE(client_->Messages("big.up").empty());
  limit.connection->SetMaxMessageBytes(dzengine::MessageFramer::kMaxMessageBytes);
  ExpectPageWorks();
}

// Chromium's messages longer than the engine reads (a page's console line, a command's result):
// dropped without harm to the engine, and a command whose reply it was fails at once.
TEST_F(PageInputTest, OverlongMessagesFromChromiumAreDroppedAndTheirCommandsFail) {
  LogCapture log;
  Open();
  const std::string repeat =
      "'x'.repeat(" + std::to_string(dzengine::MessageFramer::kMaxMessageBytes + 1024) + ")";
  EXPECT_EQ(page_->Eval("console.log(" + repeat + "); true", 60000), true);
  ASSERT_TRUE(WaitUntil([&] { return log.Contains("bytes (too long)"); }, 60000));
  const Json result = page_->Eval(repeat, 60000);
  ASSERT_TRUE(result.is_object()) << result.dump().substr(0, 200);
  EXPECT_NE(result.value("exception", "").find("the reply could not be read (too long"),
            std::string::npos)
      << result.dump();
  EXPECT_TRUE(page_->connection()->IsConnected());
  ExpectPageWorks();
}

}  // namespace
}  // namespace features_test
