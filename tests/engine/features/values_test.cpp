// Process messages and the typed JSON form of their arguments, without Chromium.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "include/cef_process_message.h"
#include "src/render/render_side_messages.h"
#include "src/render/render_side_values.h"

namespace {

using dzengine::DecodeList;
using dzengine::DecodeProcessMessage;
using dzengine::EncodeList;
using dzengine::EncodeProcessMessage;
using Json = nlohmann::json;

// Holds one value of each kind that the round trip covers, at indexes 0 to 6.
// EncodedMessageDecodesToTheSameTypedValues checks by these positions and expects exactly seven,
// so adding or moving an entry means changing that test too.
CefRefPtr<CefListValue> SampleList() {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetNull(0);
  list->SetBool(1, true);
  // The smallest int, written as a subtraction because the literal 2147483648 does not fit an int
  // before the minus sign is applied.
  list->SetInt(2, -2147483647 - 1);
  list->SetDouble(3, 2.0);  // integral, but a double
  // The emoji lies beyond U+FFFF and takes a surrogate pair in UTF-16 (D83D DE00), so both halves
  // must survive the trip together.
  list->SetString(4, L"caf\u00e9 \U0001F600");
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, 7);
  list->SetList(5, inner);
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetDouble("pi", 3.25);
  // In a JavaScript object literal this key would set the prototype instead of making a property,
  // so it must come through as ordinary data.
  dict->SetString("__proto__", "kept as a key");
  CefRefPtr<CefDictionaryValue> nested = CefDictionaryValue::Create();
  nested->SetBool("deep", false);
  dict->SetDictionary("nested", nested);
  list->SetDictionary(6, dict);
  return list;
}

TEST(ProcessMessageTest, CreateCopyAndReadOnly) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("hello");
  ASSERT_TRUE(message);
  EXPECT_TRUE(message->IsValid());
  EXPECT_FALSE(message->IsReadOnly());
  EXPECT_EQ(message->GetName().ToString(), "hello");
  message->GetArgumentList()->SetString(0, "a");
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, 1);
  message->GetArgumentList()->SetList(1, inner);

  CefRefPtr<CefProcessMessage> copy = message->Copy();
  EXPECT_FALSE(copy->IsReadOnly());
  EXPECT_EQ(copy->GetName().ToString(), "hello");
  // Deep: changing the copy's nested list leaves the original alone.
  copy->GetArgumentList()->GetList(1)->SetInt(0, 99);
  // The top level is checked as well as the nested list: a copy that shared its argument list
  // would turn "a" into "b" in the original.
  copy->GetArgumentList()->SetString(0, "b");
  EXPECT_EQ(message->GetArgumentList()->GetList(1)->GetInt(0), 1);
  EXPECT_EQ(message->GetArgumentList()->GetString(0).ToString(), "a");
}

TEST(ProcessMessageTest, EncodedMessageDecodesToTheSameTypedValues) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("typed");
  CefRefPtr<CefListValue> sample = SampleList();
  // Setting by index keeps the sample's positions, so the message ends up with the same seven
  // arguments.
  for (size_t i = 0; i < sample->GetSize(); ++i)
    message->GetArgumentList()->SetValue(i, sample->GetValue(i));

  // Through text, as on the wire.
  const Json wire = Json::parse(dzengine::DumpForScript(EncodeProcessMessage(message)));
  std::string error;
  CefRefPtr<CefProcessMessage> back = DecodeProcessMessage(wire, &error);
  ASSERT_TRUE(back) << error;
  // A decoded message is read-only, unlike one from Create or Copy.
  EXPECT_TRUE(back->IsReadOnly());
  EXPECT_EQ(back->GetName().ToString(), "typed");
  CefRefPtr<CefListValue> args = back->GetArgumentList();
  // Fatal on a mismatch, since the checks below index into the list.
  ASSERT_EQ(args->GetSize(), 7u);
  EXPECT_EQ(args->GetType(0), VTYPE_NULL);
  EXPECT_EQ(args->GetType(1), VTYPE_BOOL);
  EXPECT_TRUE(args->GetBool(1));
  EXPECT_EQ(args->GetType(2), VTYPE_INT);
  EXPECT_EQ(args->GetInt(2), -2147483647 - 1);
  // The type matters as much as the value: a bare 2.0 would decode as an int, as the [5.0] case of
  // DecodeTest shows, so the encoder has to mark doubles.
  EXPECT_EQ(args->GetType(3), VTYPE_DOUBLE);
  EXPECT_EQ(args->GetDouble(3), 2.0);
  EXPECT_EQ(args->GetString(4).ToWString(), L"caf\u00e9 \U0001F600");
  ASSERT_EQ(args->GetType(5), VTYPE_LIST);
  EXPECT_EQ(args->GetList(5)->GetType(0), VTYPE_INT);
  EXPECT_EQ(args->GetList(5)->GetInt(0), 7);
  ASSERT_EQ(args->GetType(6), VTYPE_DICTIONARY);
  CefRefPtr<CefDictionaryValue> dict = args->GetDictionary(6);
  EXPECT_EQ(dict->GetType("pi"), VTYPE_DOUBLE);
  EXPECT_EQ(dict->GetDouble("pi"), 3.25);
  EXPECT_EQ(dict->GetString("__proto__").ToString(), "kept as a key");
  EXPECT_EQ(dict->GetDictionary("nested")->GetType("deep"), VTYPE_BOOL);
}

TEST(ProcessMessageTest, SpecialDoublesAndUnpairedSurrogates) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // JSON has no notation for NaN or the infinities, so these three need a form of their own on the
  // wire.
  list->SetDouble(0, std::numeric_limits<double>::quiet_NaN());
  list->SetDouble(1, std::numeric_limits<double>::infinity());
  list->SetDouble(2, -std::numeric_limits<double>::infinity());
  list->SetString(3, std::wstring(L"a\xD800z\xDC00"));
  const std::string text = dzengine::DumpForScript(EncodeList(list));
  // ASCII only, and valid JSON.
  for (char c : text)
    EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  const Json wire = Json::parse(text);
  CefRefPtr<CefListValue> back = CefListValue::Create();
  std::string error;
  // EncodeList wraps the elements in an object under "l", while DecodeList takes the bare array,
  // hence the lookup.
  ASSERT_TRUE(DecodeList(wire["l"], back, &error)) << error;
  // NaN is unequal even to itself, so an equality check could not pass.
  EXPECT_TRUE(std::isnan(back->GetDouble(0)));
  EXPECT_EQ(back->GetDouble(1), std::numeric_limits<double>::infinity());
  EXPECT_EQ(back->GetDouble(2), -std::numeric_limits<double>::infinity());
  // Each lone half is replaced by U+FFFD and its neighbours stay, so the length remains four.
  EXPECT_EQ(back->GetString(3).ToWString(), L"a\xFFFDz\xFFFD");
}

// One wire text and what DecodeList makes of it. For refused input the type is not looked at, and
// the table fills in VTYPE_NULL.
struct DecodeCase {
  const char* json;
  CefValueType type;  // of element 0, when accepted
  bool accepted;
};

class DecodeTest : public testing::TestWithParam<DecodeCase> {};

// A refusal must also leave a message in error; an accepted case is judged by the type of its
// first element.
TEST_P(DecodeTest, DecodesOrRefuses) {
  const DecodeCase& c = GetParam();
  CefRefPtr<CefListValue> out = CefListValue::Create();
  std::string error;
  const bool ok = DecodeList(Json::parse(c.json), out, &error);
  EXPECT_EQ(ok, c.accepted) << c.json << ": " << error;
  if (ok)
    EXPECT_EQ(out->GetType(0), c.type) << c.json;
  else
    EXPECT_FALSE(error.empty());
}

// A bare number becomes an int when it is integral and fits 32 bits, otherwise a double. A tag is
// strict instead: 2147483648 is one above the largest int, so under "i" it is refused rather than
// widened, and an object with two tags is refused as ambiguous.
INSTANTIATE_TEST_SUITE_P(
    Values,
    DecodeTest,
    testing::Values(DecodeCase{R"([5])", VTYPE_INT, true},              // bare integer
                    DecodeCase{R"([5.0])", VTYPE_INT, true},            // bare integral number
                    DecodeCase{R"([5.5])", VTYPE_DOUBLE, true},         // bare fraction
                    DecodeCase{R"([4294967296])", VTYPE_DOUBLE, true},  // beyond 32 bits
                    DecodeCase{R"([{"d": 5}])", VTYPE_DOUBLE, true},    // tagged double
                    DecodeCase{R"([{"i": 2147483648}])", VTYPE_NULL, false},
                    DecodeCase{R"([{"i": 1.5}])", VTYPE_NULL, false},
                    DecodeCase{R"([{"d": "nope"}])", VTYPE_NULL, false},
                    DecodeCase{R"([{"x": 1}])", VTYPE_NULL, false},  // unknown tag
                    DecodeCase{R"([{"i": 1, "d": 2}])", VTYPE_NULL, false},
                    DecodeCase{R"([[1, 2]])", VTYPE_NULL, false},     // untagged list
                    DecodeCase{R"({"l": []})", VTYPE_NULL, false}));  // not an array

TEST(ProcessMessageTest, RefusesDeepNestingAndNamelessMessages) {
  Json deep = Json{{"i", 1}};
  // Each round wraps the value in one more list. Five rounds beyond the limit keep the case
  // clearly too deep, whichever level the counting starts from.
  for (int i = 0; i < dzengine::kMaxValueDepth + 5; ++i)
    deep = Json{{"l", Json::array({deep})}};
  std::string error;
  EXPECT_FALSE(DecodeProcessMessage(Json{{"n", "x"}, {"a", Json::array({deep})}}, &error));
  // The message must mention the depth, so that a refusal for some other reason does not pass.
  EXPECT_NE(error.find("deep"), std::string::npos);
  error.clear();
  // Refused in turn: a message without "n", one whose "n" is empty, and an array in place of the
  // object.
  EXPECT_FALSE(DecodeProcessMessage(Json{{"a", Json::array()}}, &error));
  EXPECT_FALSE(DecodeProcessMessage(Json{{"n", ""}}, &error));
  EXPECT_FALSE(DecodeProcessMessage(Json::array(), &error));
  // No argument list at all is an empty one.
  CefRefPtr<CefProcessMessage> bare = DecodeProcessMessage(Json{{"n", "bare"}}, &error);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->GetArgumentList()->GetSize(), 0u);
}

}  // namespace
