/*
 * Runs JSON texts through ReplaceUnpairedSurrogateEscapes and compares the result byte for byte,
 * with a table for surrogate escapes and one text that holds no backslash at all.
 */
#include "src/devtools/devtools_json_repair.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

struct RepairCase {
  const char* in;
  const char* out;
};

class JsonRepairTest : public ::testing::TestWithParam<RepairCase> {};

TEST_P(JsonRepairTest, UnpairedSurrogatesBecomeTheReplacementCharacter) {
  const std::string in = GetParam().in;
  const std::string repaired = dzengine::ReplaceUnpairedSurrogateEscapes(in.data(), in.size());
  EXPECT_EQ(repaired, GetParam().out);
  // With exceptions off, a failed parse gives a discarded value instead of throwing, so the
  // failure can print the repaired text.
  EXPECT_FALSE(nlohmann::json::parse(repaired, nullptr, false).is_discarded()) << repaired;
}

INSTANTIATE_TEST_SUITE_P(
    Texts,
    JsonRepairTest,
    ::testing::Values(
        RepairCase{R"({"t":"a\ud800b"})", R"({"t":"a\ufffdb"})"},          // lone high
        RepairCase{R"({"t":"\udc00"})", R"({"t":"\ufffd"})"},              // lone low
        RepairCase{R"({"t":"\ud83d\ude00"})", R"({"t":"\ud83d\ude00"})"},  // a pair stays
        RepairCase{R"({"t":"\ude00\ud83d"})", R"({"t":"\ufffd\ufffd"})"},  // the wrong order
        RepairCase{R"({"t":"\ud83d\ud83d\ude00"})", R"({"t":"\ufffd\ud83d\ude00"})"},
        RepairCase{R"({"t":"x\ud800"})", R"({"t":"x\ufffd"})"},          // at the end of the text
        RepairCase{R"({"t":"\\ud800"})", R"({"t":"\\ud800"})"},          // an escaped backslash
        RepairCase{R"({"t":"\u00e9\"\n"})", R"({"t":"\u00e9\"\n"})"}));  // other escapes stay

TEST(JsonRepairTest, TextWithoutEscapesIsUnchanged) {
  // The three \x bytes are one character in raw UTF-8, which must pass through untouched.
  const std::string in = "{\"method\":\"Page.loadEventFired\",\"params\":{\"t\":\"\xe4\xbd\xa0\"}}";
  EXPECT_EQ(dzengine::ReplaceUnpairedSurrogateEscapes(in.data(), in.size()), in);
}

}  // namespace
