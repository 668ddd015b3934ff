/*
 * Checks the conversions between UTF-16, the process's ANSI code page and UTF-8 by comparing whole
 * strings with expected ones. Tests that depend on a code page ask GetACP first and skip
 * themselves under another, so one run covers only part of them. The ASCII, null, embedded-zero
 * and UTF-8 tests run under each page. Repeat builds input and expected output from matching units
 * and the same count, which takes the texts past the converters' stack buffer.
 */
#include "common/string_convert.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The test is registered once per code page; DZ_EXPECT_ACP names the one this run must have.
TEST(StringConvertTest, RunsUnderTheExpectedCodePage) {
  char expected[16] = {};
  // A return of zero means the variable is unset or empty, and the test then skips instead of
  // failing, so that the binary can also be run by hand.
  if (!GetEnvironmentVariableA("DZ_EXPECT_ACP", expected, sizeof(expected)))
    GTEST_SKIP() << "DZ_EXPECT_ACP not set; code page " << GetACP();
  EXPECT_EQ(GetACP(), static_cast<UINT>(std::stoul(expected)));
}

TEST(StringConvertTest, EmptyAndNullGiveEmpty) {
  // The cast gives the argument a pointer type, so this checks the pointer form and not the
  // std::string one.
  EXPECT_EQ(AnsiToWide(static_cast<const char*>(nullptr)), L"");
  EXPECT_EQ(AnsiToWide(""), L"");
  EXPECT_EQ(AnsiToWide(std::string()), L"");
  EXPECT_EQ(WideToAnsi(static_cast<const wchar_t*>(nullptr)), "");
  EXPECT_EQ(WideToAnsi(std::wstring()), "");
  EXPECT_EQ(WideToUtf8(std::wstring()), "");
  EXPECT_EQ(Utf8ToWide(std::string()), L"");
}

TEST(StringConvertTest, ResultEndsAtTheFirstZeroUnit) {
  // The explicit length of 5 keeps the zero and "cd" inside the string. Without it the constructor
  // itself would stop at the zero, and the converter would never see the rest.
  EXPECT_EQ(AnsiToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(WideToAnsi(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(WideToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(Utf8ToWide(std::string("ab\0cd", 5)), L"ab");
  EXPECT_EQ(Utf8ToWide(std::string("\0cd", 3)), L"");
}

// ASCII at the lengths around the 128-unit stack buffer and far beyond it.
class AsciiLengthTest : public ::testing::TestWithParam<size_t> {};

// The letters cycle through the alphabet, so a lost or shifted piece shows up as a difference and
// not only a wrong length. At length 129 the last index is 128, and 128 % 26 = 24 gives "y".
TEST_P(AsciiLengthTest, AllConvertersKeepTheWholeText) {
  std::string narrow;
  std::wstring wide;
  for (size_t i = 0; i < GetParam(); ++i) {
    narrow.push_back(static_cast<char>('a' + i % 26));
    wide.push_back(static_cast<wchar_t>(L'a' + i % 26));
  }
  EXPECT_EQ(AnsiToWide(narrow), wide);
  EXPECT_EQ(AnsiToWide(narrow.c_str()), wide);
  EXPECT_EQ(WideToAnsi(wide), narrow);
  EXPECT_EQ(WideToAnsi(wide.c_str()), narrow);
  EXPECT_EQ(WideToUtf8(wide), narrow);
  EXPECT_EQ(Utf8ToWide(narrow), wide);
}

// With its closing zero, a text of 127 units fills 128 exactly, while one of 128 units needs 129.
INSTANTIATE_TEST_SUITE_P(Lengths,
                         AsciiLengthTest,
                         ::testing::Values(1, 127, 128, 129, 1000, 100000));

// Zero times gives an empty string. The narrow overload below works alike, so one count yields
// both sides of a comparison.
std::wstring Repeat(const std::wstring& unit, size_t times) {
  std::wstring out;
  for (size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

std::string Repeat(const std::string& unit, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i)
    out += unit;
  return out;
}

// "中文" in GBK.
const std::string kGbkZhongWen = "\xD6\xD0\xCE\xC4";
const std::wstring kZhongWen = L"\u4E2D\u6587";

TEST(StringConvertTest, GbkUnderCodePage936) {
  if (GetACP() != 936)
    GTEST_SKIP() << "code page " << GetACP();
  EXPECT_EQ(AnsiToWide(kGbkZhongWen), kZhongWen);
  EXPECT_EQ(AnsiToWide(kGbkZhongWen.c_str()), kZhongWen);
  EXPECT_EQ(WideToAnsi(kZhongWen), kGbkZhongWen);
  // The literal is split because "b" is a hex digit: written together, "\xD0b" would be read as a
  // single escape.
  EXPECT_EQ(AnsiToWide("a\xD6\xD0"
                       "b"),
            L"a\u4E2Db");
  // Full-width comma used in the library's own diagnostics.
  EXPECT_EQ(WideToAnsi(L"\uFF0C"), "\xA3\xAC");
}

// Texts whose ANSI form is longer than the UTF-16 one: the first try fails for lack of room and
// the retry with the exact size must deliver everything.
TEST(StringConvertTest, DoubleByteTextsOfAnyLengthUnder936) {
  if (GetACP() != 936)
    GTEST_SKIP() << "code page " << GetACP();
  // Each repeat is 2 UTF-16 units and 4 GBK bytes. At 63 repeats the text is 126 units, under 128,
  // but its ANSI form takes 252 bytes; 64 repeats make exactly 128 units, and 50000 make 200000
  // bytes.
  for (size_t count : {1u, 63u, 64u, 65u, 100u, 50000u}) {
    const std::wstring wide = Repeat(kZhongWen, count);
    const std::string gbk = Repeat(kGbkZhongWen, count);
    EXPECT_EQ(WideToAnsi(wide), gbk) << count;
    EXPECT_EQ(WideToAnsi(wide.c_str()), gbk) << count;
    EXPECT_EQ(AnsiToWide(gbk), wide) << count;
  }
}

TEST(StringConvertTest, Latin1UnderCodePage1252) {
  if (GetACP() != 1252)
    GTEST_SKIP() << "code page " << GetACP();
  EXPECT_EQ(AnsiToWide("caf\xE9 \xFC\xDF"), L"caf\u00E9 \u00FC\u00DF");
  EXPECT_EQ(WideToAnsi(L"caf\u00E9 \u00FC\u00DF"), "caf\xE9 \xFC\xDF");
  // In this code page byte 0x80 is the euro sign, U+20AC, so merely widening each byte would give
  // the wrong character.
  EXPECT_EQ(AnsiToWide("\x80"), L"\u20AC");
  EXPECT_EQ(WideToAnsi(L"\u20AC"), "\x80");
  EXPECT_EQ(WideToAnsi(L"a\u4E2Db"), "a?b");  // not in the code page
  const std::string long_latin = Repeat(std::string("\xE9"), 100000);
  const std::wstring long_wide = Repeat(std::wstring(L"\u00E9"), 100000);
  EXPECT_EQ(AnsiToWide(long_latin), long_wide);
  EXPECT_EQ(WideToAnsi(long_wide), long_latin);
}

// One conversion: wide is the input and utf8 the exact bytes expected. The name becomes the test's
// suffix.
struct Utf8Case {
  const char* name;
  std::wstring wide;
  std::string utf8;
};

class WideToUtf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(WideToUtf8Test, ConvertsAndReplacesUnpairedSurrogates) {
  EXPECT_EQ(WideToUtf8(GetParam().wide), GetParam().utf8);
  // The same from a pointer, and the length measured without converting.
  EXPECT_EQ(WideToUtf8(GetParam().wide.c_str()), GetParam().utf8);
  // Utf8Length must count a replaced surrogate as the three bytes WideToUtf8 writes for it, or a
  // buffer sized by it would not fit the text.
  EXPECT_EQ(Utf8Length(GetParam().wide.c_str()), GetParam().utf8.size());
}

TEST(StringConvertTest, Utf8LengthStopsAtTheFirstZeroAndTakesNull) {
  // "a" takes 1 byte and U+4E2D takes 3, which makes 4; the units after the zero are not counted.
  EXPECT_EQ(Utf8Length(std::wstring(L"a\u4E2D\0bcd", 5).c_str()), 4u);
  EXPECT_EQ(Utf8Length(L""), 0u);
  EXPECT_EQ(Utf8Length(nullptr), 0u);
  EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

// U+FFFD, the replacement character, in UTF-8.
const std::string kReplacement = "\xEF\xBF\xBD";

// The pair D83D DE00 is U+1F600, four bytes in UTF-8. In TwoHighsThenLow the first high surrogate
// is replaced alone and the second must still pair with the low one, so a converter may not skip
// two units after a bad one.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    WideToUtf8Test,
    ::testing::Values(Utf8Case{"Chinese", kZhongWen, "\xE4\xB8\xAD\xE6\x96\x87"},
                      Utf8Case{"Pair", L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
                      Utf8Case{"LoneHigh",
                               std::wstring(L"a\xD800"
                                            L"b"),
                               "a" + kReplacement + "b"},
                      Utf8Case{"LoneLow",
                               std::wstring(L"a\xDC00"
                                            L"b"),
                               "a" + kReplacement + "b"},
                      Utf8Case{"HighAtEnd", std::wstring(L"ab\xDBFF"), "ab" + kReplacement},
                      Utf8Case{"Reversed", std::wstring(L"\xDC00\xD800"),
                               kReplacement + kReplacement},
                      Utf8Case{"TwoHighsThenLow", std::wstring(L"\xD83D\xD83D\xDE00"),
                               kReplacement + "\xF0\x9F\x98\x80"},
                      Utf8Case{"LongWithLoneSurrogate",
                               std::wstring(200, L'x') + L"\xD800" + std::wstring(200, L'y'),
                               std::string(200, 'x') + kReplacement + std::string(200, 'y')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StringConvertTest, LongUtf8RoundTrip) {
  // Each repeat is 4 units, with the surrogate pair counting as two, and 3 + 4 + 1 = 8 bytes of
  // UTF-8. So 25000 repeats make 100000 units and 200000 bytes.
  const std::wstring wide = Repeat(std::wstring(L"\u4E2D\xD83D\xDE00"
                                                L"a"),
                                   25000);  // 100000
  const std::string utf8 = Repeat(std::string("\xE4\xB8\xAD\xF0\x9F\x98\x80"
                                              "a"),
                                  25000);
  ASSERT_EQ(wide.size(), 100000u);
  EXPECT_EQ(WideToUtf8(wide), utf8);
  EXPECT_EQ(Utf8ToWide(utf8), wide);
  // Short input whose UTF-8 form outgrows the stack buffer.
  EXPECT_EQ(WideToUtf8(Repeat(kZhongWen, 50)), Repeat(std::string("\xE4\xB8\xAD\xE6\x96\x87"), 50));
}

TEST(StringConvertTest, MalformedUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            L"a\uFFFDb");
  // 0xC3 opens a two-byte sequence that the end of the text cuts off; it must give one U+FFFD and
  // not be dropped.
  EXPECT_EQ(Utf8ToWide("a\xC3"), L"a\uFFFD");
}

}  // namespace
