// CefGetMimeType: the MIME type of a file extension, from a table of the common web types.
#include <cstring>
#include <string>

#include "include/cef_parser.h"

namespace {

// One row of the table. |extension| must be in lower case, without a dot and at most 16 characters
// long, because CefGetMimeType compares it exactly with input it has brought into that form.
struct MimeEntry {
  const char* extension;
  const char* mime_type;
};

// Grouped by kind and looked up linearly: the table is short.
constexpr MimeEntry kMimeTypes[] = {
    // Documents and code.
    {"html", "text/html"},
    {"htm", "text/html"},
    {"shtml", "text/html"},
    {"shtm", "text/html"},
    {"xhtml", "application/xhtml+xml"},
    {"xht", "application/xhtml+xml"},
    {"xhtm", "application/xhtml+xml"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"xml", "text/xml"},
    {"xsl", "text/xml"},
    {"xslt", "application/xslt+xml"},
    {"rss", "application/rss+xml"},
    {"atom", "application/atom+xml"},
    {"txt", "text/plain"},
    {"text", "text/plain"},
    {"log", "text/plain"},
    {"csv", "text/csv"},
    {"md", "text/markdown"},
    {"ics", "text/calendar"},
    {"vtt", "text/vtt"},
    {"mht", "multipart/related"},
    {"mhtml", "multipart/related"},
    {"eml", "message/rfc822"},
    {"pdf", "application/pdf"},
    {"rtf", "application/rtf"},
    {"wasm", "application/wasm"},
    // Images.
    {"png", "image/png"},
    {"apng", "image/apng"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jfif", "image/jpeg"},
    {"pjpeg", "image/jpeg"},
    {"pjp", "image/jpeg"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"ico", "image/x-icon"},
    {"cur", "image/x-icon"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"svg", "image/svg+xml"},
    {"svgz", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    // Fonts.
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    // Audio and video.
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"m4a", "audio/x-m4a"},
    {"aac", "audio/aac"},
    {"weba", "audio/webm"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"webm", "video/webm"},
    {"ogv", "video/ogg"},
    {"ogm", "video/ogg"},
    {"mpeg", "video/mpeg"},
    {"mpg", "video/mpeg"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"flv", "video/x-flv"},
    // Archives and binaries.
    {"zip", "application/zip"},
    {"gz", "application/gzip"},
    {"tgz", "application/gzip"},
    {"tar", "application/x-tar"},
    {"7z", "application/x-7z-compressed"},
    {"rar", "application/vnd.rar"},
    {"bin", "application/octet-stream"},
    {"exe", "application/octet-stream"},
    {"dll", "application/octet-stream"},
    {"swf", "application/x-shockwave-flash"},
    {"crx", "application/x-chrome-extension"},
    // Office documents.
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
};

}  // namespace

// Brings the extension into a small narrow buffer in lower case and compares that with each row:
// ".JPG" becomes "jpg" and gives "image/jpeg". An unknown extension and an unusable one both give
// an empty string, so the caller cannot tell them apart.
CefString CefGetMimeType(const CefString& extension) {
  const std::wstring& text = extension.ToWString();
  size_t start = 0;
  // Only one dot is dropped. "..html" keeps its second dot and "tar.gz" its inner one, and neither
  // matches a row; callers pass just the last extension.
  if (!text.empty() && text[0] == L'.')
    start = 1;  // ".html" is taken like "html"
  // |start| is 1 only when there is a character to skip, so this cannot wrap below zero. A lone
  // "." gives length 0.
  const size_t length = text.size() - start;
  // Sixteen characters and the terminator just fill |lower|. The longest extension in the table,
  // "webmanifest", has 11, so the limit hides no row; raise both numbers together if a longer one
  // is added.
  if (length == 0 || length > 16)
    return CefString();
  char lower[17];
  for (size_t i = 0; i < length; ++i) {
    const wchar_t c = text[start + i];
    // Must come before the narrowing below. U+0168 cut to eight bits would be "h", and a name that
    // is not in the table could then match "htm".
    if (c > 0x7E || c <= 0x20)
      return CefString();
    lower[i] = static_cast<char>((c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c);
  }
  // The buffer starts uninitialised and strcmp reads up to the terminator.
  lower[length] = '\0';
  // The first match wins, so a second row for the same extension would have no effect.
  for (const auto& entry : kMimeTypes) {
    if (std::strcmp(entry.extension, lower) == 0)
      return CefString(entry.mime_type);
  }
  return CefString();
}
