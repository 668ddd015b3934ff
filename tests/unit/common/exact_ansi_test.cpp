// The exact ANSI conversions, under each code page common_tests runs in (936 and 1252).
#include "common/exact_ansi.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ExactAnsiTest, EmptyAndZeroUnitsConvertAsTheyAre) {
  std::wstring wide = L"x";
  std::string bytes = "x";
  EXPECT_TRUE(AnsiToWideExact(std::string(), &wide));
  EXPECT_EQ(wide, L"");
  EXPECT_TRUE(WideToAnsiExact(std::wstring(), &bytes));
  EXPECT_EQ(bytes, "");
  EXPECT_TRUE(AnsiToWideExact(std::string("a\0b", 3), &wide));
  EXPECT_EQ(wide, std::wstring(L"a\0b", 3));
  EXPECT_TRUE(WideToAnsiExact(std::wstring(L"a\0b", 3), &bytes));
  EXPECT_EQ(bytes, std::string("a\0b", 3));
}

// Per code page: a text it holds and its bytes, a character it lacks (a look-alike or its
// default character would stand in for it), and bytes it cannot read.
TEST(ExactAnsiTest, OnlyWhatTheCodePageHoldsConverts) {
  struct {
    UINT code_page;
    const wchar_t* held;
    const char* held_bytes;
    const wchar_t* lacking;
    const char* unreadable;
  } pages[] = {
      {936, L"\x5f20\x4e09", "\xD5\xC5\xC8\xFD", L"\xd55c", "\xD5"},
      {1252, L"J\x00fcrgen", "J\xFCrgen", L"\x0100lice", nullptr},
  };
  for (const auto& page : pages) {
    if (GetACP() != page.code_page)
      continue;
    std::string bytes;
    std::wstring wide;
    EXPECT_TRUE(WideToAnsiExact(page.held, &bytes));
    EXPECT_EQ(bytes, page.held_bytes);
    EXPECT_TRUE(AnsiToWideExact(page.held_bytes, &wide));
    EXPECT_EQ(wide, page.held);
    EXPECT_FALSE(WideToAnsiExact(page.lacking, &bytes));
    EXPECT_EQ(bytes, "");
    EXPECT_FALSE(
        WideToAnsiExact(L"a\xd800"
                        L"b",
                        &bytes))
        << "an unpaired surrogate";
    if (page.unreadable) {
      EXPECT_FALSE(AnsiToWideExact(page.unreadable, &wide));
      EXPECT_EQ(wide, L"");
    }
    return;
  }
  GTEST_SKIP() << "code page " << GetACP();
}

}  // namespace
