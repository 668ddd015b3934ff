// Reading what is left of a message too long to keep: pieces of JSON text, the framer's record of
// a dropped message, and the page's query a lost binding call carried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/json_scan.h"
#include "src/devtools/devtools_framing.h"
#include "src/render/render_side_lost_messages.h"

namespace {

using dzengine::LostBindingCall;
using dzengine::LostQuery;
using dzengine::MessageFramer;
namespace json_scan = dzengine::json_scan;

TEST(JsonScanTest, StringStartsAreUnescapedUpToWhatWasCutOff) {
  struct Case {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"whole", R"(ab\"c\\d\/e\n" rest)", "ab\"c\\d/e\n"},
      {"escapes of every width", R"(\u00e9\u4e2d\ud83d\ude00.)", u8"\u00e9\u4e2d\U0001F600."},
      {"raw UTF-8", u8"\u00e9\u4e2d", u8"\u00e9\u4e2d"},
      {"cut in an escape", R"(ab\u00)", "ab"},
      {"cut after a backslash", "ab\\", "ab"},
      {"cut in a pair", R"(ab\ud83d)", "ab"},
      {"cut in a pair's second half", R"(ab\ud83d\ude)", "ab"},
      {"lone surrogates", R"(\ude00\ud83dx)", u8"\uFFFD\uFFFDx"},
      {"cut in UTF-8", std::string("a\xE4\xB8"), "a"},
      {"not JSON", R"(ab\q)", "ab"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(json_scan::UnescapedStringStart(c.text, 0), c.expected) << c.what;

  int64_t value = 0;
  // The key is given with its leading comma and colon, so it matches a whole member name and not
  // the end of a longer one.
  EXPECT_TRUE(json_scan::IntegerAfter(R"({"a":1,"id":-42})", ",\"id\":", &value));
  EXPECT_EQ(value, -42);
  // With nothing after the digits, 42 could be the start of 4217, so no number is reported.
  EXPECT_FALSE(json_scan::IntegerAfter(R"({"a":1,"id":42)", ",\"id\":", &value))
      << "digits cut off by the end";
  // The flag asks for the last match: "B" is taken although "A" comes first. Below, a value
  // without its closing quote gives an empty string.
  EXPECT_EQ(json_scan::QuotedValueAfter(R"(,"s":"A",x,"s":"B"})", ",\"s\":\"", true), "B");
  EXPECT_EQ(json_scan::QuotedValueAfter(R"(,"s":"A)", ",\"s\":\""), "");
}

TEST(MessageFramerTest, ADroppedMessageLeavesItsStartAndItsEnd) {
  MessageFramer framer(16, 1000);
  std::vector<std::string> messages;
  std::vector<std::string> heads, tails;
  std::vector<size_t> sizes;
  // Hands bytes over as a pipe read would: room is asked for first, filled, then committed with
  // the same size. One callback gets the messages kept, the other what is left of a dropped one.
  auto feed = [&](const std::string& bytes) {
    char* to = framer.WritePointer(bytes.size());
    std::copy(bytes.begin(), bytes.end(), to);
    framer.Commit(
        bytes.size(), [&](const char* data, size_t size) { messages.emplace_back(data, size); },
        [&](const std::string& head, const std::string& tail, size_t size, const char*) {
          heads.push_back(head);
          tails.push_back(tail);
          sizes.push_back(size);
        });
  };
  // Running letters rather than one repeated byte, so that a head or tail taken from a wrong
  // offset shows up in the comparison.
  std::string long_one;
  for (int i = 0; i < 5000; ++i)
    long_one += static_cast<char>('a' + i % 26);
  feed("first");
  // The zero byte ends "first"; what follows it already belongs to the long message.
  feed(std::string(1, '\0') + long_one.substr(0, 700));
  // The last of these pieces holds only 100 bytes (4900 to 5000), so pieces of unequal size make
  // up the end.
  for (size_t at = 700; at < long_one.size(); at += 300)
    feed(long_one.substr(at, 300));
  // The first zero byte ends the dropped message. "after" must then arrive whole, which shows the
  // framer found the next boundary.
  feed(std::string(1, '\0') + "after" + std::string(1, '\0'));
  EXPECT_EQ(messages, std::vector<std::string>({"first", "after"}));
  // Stops the test unless exactly one drop was recorded, since the lines below index the first
  // entry.
  ASSERT_EQ(sizes, std::vector<size_t>({long_one.size()}));
  EXPECT_EQ(heads[0],
            long_one.substr(0, std::min<size_t>(700, MessageFramer::kDroppedPrefixBytes)));
  EXPECT_EQ(tails[0], long_one.substr(long_one.size() - MessageFramer::kDroppedTailBytes));
}

// A bindingCalled event as Chromium writes it, cut to its start and end.
struct CutEvent {
  std::string head;
  std::string tail;
};
CutEvent Cut(const std::string& payload_json_escaped, const std::string& end) {
  const std::string event =
      R"({"method":"Runtime.bindingCalled","params":{"name":"__dzB_1","payload":")" +
      payload_json_escaped + end;
  // The min keeps the subtraction from wrapping below zero: an event shorter than the tail size is
  // returned whole as its tail.
  return {event.substr(0, MessageFramer::kDroppedPrefixBytes),
          event.substr(event.size() - std::min(event.size(), MessageFramer::kDroppedTailBytes))};
}

TEST(LostMessagesTest, TheQueryOfALostBindingCallIsRead) {
  const std::string big(100000, 'x');
  // The payload is JSON inside a JSON string: \" is a quote of the message itself, \\\" a quote
  // inside one of its arguments. The filler stands behind both ids, so the query is read from the
  // start and the context id from the end.
  const CutEvent event = Cut(
      R"({\"t\":\"m\",\"n\":\"cefQueryMsg\",\"a\":[{\"i\":1234567},{\"i\":42},false,\"{\\\"method\\\":\\\")" +
          big,
      R"(\"]}","executionContextId":9},"sessionId":"ABC"})");
  LostBindingCall call;
  ASSERT_TRUE(dzengine::ReadLostBindingCall(event.head, event.tail, &call));
  EXPECT_EQ(call.binding, "__dzB_1");
  EXPECT_EQ(call.context_id, 9);
  EXPECT_EQ(call.message_start.compare(0, 30, R"({"t":"m","n":"cefQueryMsg","a")"), 0)
      << call.message_start;
  LostQuery query;
  // Takes the message start just read, with one level of escaping already removed. The first
  // {"i":N} is the router context, the second the request id.
  ASSERT_TRUE(dzengine::ReadLostQuery(call.message_start, &query));
  EXPECT_EQ(query.message_name, "cefQueryMsg");
  EXPECT_EQ(query.router_context, 1234567);
  EXPECT_EQ(query.request_id, 42);
}

TEST(LostMessagesTest, WhatIsNotAQueryIsNotTakenForOne) {
  LostQuery query;
  // Each start lacks one thing a query needs. The will even carries two well-formed ids, so ids
  // alone must not be enough.
  struct Case {
    const char* what;
    std::string start;
  } cases[] = {
      {"a notification", R"({"t":"m","n":"notifymessage","a":["some text)"},
      {"a will",
       R"({"t":"w","k":"router:cefQuery","n":"cefQueryCancelMsg","a":[{"i":5},{"i":0}]})"},
      {"cut before the request id", R"({"t":"m","n":"cefQueryMsg","a":[{"i":5},{"i")"},
      {"ids that are not numbers", R"({"t":"m","n":"cefQueryMsg","a":["5","6",false,"x)"},
      {"not JSON", "garbage"},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(dzengine::ReadLostQuery(c.start, &query)) << c.what;
  LostBindingCall call;
  EXPECT_FALSE(dzengine::ReadLostBindingCall(R"({"method":"Runtime.consoleAPICalled","params":{)",
                                             "", &call));
}

}  // namespace
