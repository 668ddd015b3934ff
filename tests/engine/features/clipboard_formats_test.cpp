// The clipboard's formats as Windows programs use them, without Chromium: line breaks, and
// "HTML Format" made by the engine and by other programs (offsets that lie included).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "src/features/clipboard/clipboard_formats.h"

namespace {

using dzengine::DecodeCfHtml;
using dzengine::EncodeCfHtml;
using dzengine::WindowsLineBreaks;

long Offset(const std::string& data, const char* name) {
  const size_t at = data.find(name);
  return at == std::string::npos ? -1 : std::stol(data.substr(at + strlen(name), 10));
}

TEST(ClipboardFormatsTest, LineFeedsBecomeWindowsLineBreaksOnce) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"", L""},
      {L"one", L"one"},
      {L"a\nb", L"a\r\nb"},
      {L"a\r\nb", L"a\r\nb"},
      {L"\n\n", L"\r\n\r\n"},
      {L"a\rb", L"a\rb"},
      {L"end\n", L"end\r\n"},
      {L"\u4e2d\n\u6587", L"\u4e2d\r\n\u6587"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsLineBreaks(c.in), c.out) << testing::PrintToString(std::wstring(c.in));
}

TEST(ClipboardFormatsTest, EncodedHtmlFormatHasOffsetsThatFitItsBytes) {
  const std::string fragment = "<b>\xE4\xB8\xAD\xE6\x96\x87</b> text";  // 中文: multi-byte
  const std::string data = EncodeCfHtml(fragment, "http://example.org/page\r\nInjected:1");
  EXPECT_EQ(data.rfind("Version:0.9\r\n", 0), 0u) << data;
  const long start_html = Offset(data, "StartHTML:");
  const long end_html = Offset(data, "EndHTML:");
  const long start_fragment = Offset(data, "StartFragment:");
  const long end_fragment = Offset(data, "EndFragment:");
  EXPECT_EQ(data.substr(start_html, 6), "<html>");
  EXPECT_EQ(static_cast<size_t>(end_html), data.size());
  EXPECT_EQ(data.substr(start_fragment, end_fragment - start_fragment), fragment);
  EXPECT_EQ(data.substr(start_fragment - 20, 20), "<!--StartFragment-->");
  // A line break in the address cannot add a header line of its own.
  EXPECT_NE(data.find("SourceURL:http://example.org/pageInjected:1\r\n"), std::string::npos);
  EXPECT_EQ(data.find("\nInjected"), std::string::npos);

  std::string decoded, url;
  ASSERT_TRUE(DecodeCfHtml(data, &decoded, &url));
  EXPECT_EQ(decoded, fragment);
  EXPECT_EQ(url, "http://example.org/pageInjected:1");

  ASSERT_TRUE(DecodeCfHtml(EncodeCfHtml("", ""), &decoded, &url));
  EXPECT_EQ(decoded, "");
  EXPECT_EQ(url, "");
}

TEST(ClipboardFormatsTest, HtmlFormatOfOtherProgramsIsReadWhateverItsOffsetsSay) {
  static const char kWithZero[] = "Version:0.9\r\n<p>kept</p>\0<p>after</p>";
  const std::string body =
      "<html><body>\r\n<!--StartFragment--><i>frag</i><!--EndFragment-->\r\n</body></html>";
  const struct {
    const char* name;
    std::string data;
    std::string fragment;
  } cases[] = {
      {"offsets beyond the data",
       "Version:0.9\r\nStartHTML:0000000010\r\nEndHTML:0000099999\r\nStartFragment:0000099000\r\n"
       "EndFragment:0000099999\r\n" +
           body,
       "<i>frag</i>"},
      {"negative offsets",
       "Version:1.0\r\nStartHTML:-1\r\nEndHTML:-1\r\nStartFragment:-1\r\nEndFragment:-1\r\n" + body,
       "<i>frag</i>"},
      {"offsets into the header",
       "Version:0.9\r\nStartFragment:0000000002\r\nEndFragment:0000000005\r\n" + body,
       "<i>frag</i>"},
      {"end before start",
       "Version:0.9\r\nStartFragment:0000000080\r\nEndFragment:0000000060\r\n" + body,
       "<i>frag</i>"},
      {"no fragment: the document by its offsets",
       "Version:0.9\r\nStartHTML:0000000055\r\nEndHTML:0000000082\r\n<html><body>x</body></html>"
       "<trailing junk>",
       "<html><body>x</body></html>"},
      {"no header at all", "<p>bare</p>", "<p>bare</p>"},
      {"an end marker only", "Version:0.9\r\n<html><body>a<!--EndFragment--></body></html>",
       "<html><body>a<!--EndFragment--></body></html>"},
      {"a zero inside", std::string(kWithZero, sizeof(kWithZero) - 1), "<p>kept</p>"},
      {"huge numbers",
       "Version:0.9\r\nStartFragment:99999999999999999999999\r\nEndFragment:"
       "999999999999999999999999\r\n" +
           body,
       "<i>frag</i>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fragment;
    ASSERT_TRUE(DecodeCfHtml(c.data, &fragment, nullptr));
    EXPECT_EQ(fragment, c.fragment);
  }
  std::string fragment;
  EXPECT_FALSE(DecodeCfHtml("Version:0.9\r\nStartHTML:1\r\n", &fragment, nullptr));
  EXPECT_FALSE(DecodeCfHtml("", &fragment, nullptr));
}

}  // namespace
