// CefGetMimeType.
#include <gtest/gtest.h>

#include "include/cef_parser.h"

namespace {

// Case does not matter, and one leading dot is skipped: ".html" and "HTM" both give "text/html".
TEST(MimeTypesTest, KnowsTheCommonExtensionsInAnyCase) {
  const struct {
    const char* extension;
    const char* mime_type;
  } kCases[] = {
      {"html", "text/html"},  {"HTM", "text/html"},       {".html", "text/html"},
      {"css", "text/css"},    {"js", "text/javascript"},  {"Json", "application/json"},
      {"png", "image/png"},   {"JPG", "image/jpeg"},      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},   {"svg", "image/svg+xml"},   {"ico", "image/x-icon"},
      {"webp", "image/webp"}, {"woff2", "font/woff2"},    {"mp4", "video/mp4"},
      {"mp3", "audio/mpeg"},  {"pdf", "application/pdf"}, {"wasm", "application/wasm"},
      {"txt", "text/plain"},  {"xml", "text/xml"},        {"zip", "application/zip"},
  };
  // The trace names the extension in a failure, since the compared values show only the types.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.extension);
    EXPECT_EQ(CefGetMimeType(CefString(c.extension)).ToString(), c.mime_type);
  }
}

TEST(MimeTypesTest, UnknownOrOddInputGivesEmpty) {
  // Nothing is trimmed or guessed: "html " with its trailing space is not "html", and a lone dot
  // leaves no extension to look up. Long and non-ASCII names must simply find no match.
  for (const wchar_t* extension :
       {L"", L".", L"unknownext", L"html ", L"ht ml", L"\u4e2d", L"averyveryverylongextension"}) {
    EXPECT_EQ(CefGetMimeType(CefString(extension)).ToString(), "");
  }
}

}  // namespace
