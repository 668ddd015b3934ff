/*
 * Converts text and markup between the engine's form and the bytes Windows programs exchange.
 * Encoding builds a header of byte offsets in front of a small document that wraps the fragment;
 * decoding reads such a header and tries ever looser ways to find the fragment. Both directions
 * use the same two marker strings, and no state is kept between calls.
 */
#include "src/features/clipboard/clipboard_formats.h"

#include <fmt/format.h>

#include <cstdlib>
#include <cstring>

namespace dzengine {
namespace {

constexpr char kStartMarker[] = "<!--StartFragment-->";
constexpr char kEndMarker[] = "<!--EndFragment-->";
constexpr char kDocumentStart[] = "<html>\r\n<body>\r\n";
constexpr char kDocumentEnd[] = "\r\n</body>\r\n</html>";

// The number after "|name|:" in the header, or -1 when it is missing or malformed.
long long HeaderNumber(const std::string& header, const char* name) {
  const std::string key = std::string(name) + ":";
  size_t at = 0;
  // A name counts only at the start of a line, so "EndHTML:5" inside a source URL is not taken for
  // the offset.
  while ((at = header.find(key, at)) != std::string::npos) {
    if (at == 0 || header[at - 1] == '\n' || header[at - 1] == '\r')
      break;
    at += key.size();
  }
  if (at == std::string::npos)
    return -1;
  const char* digits = header.c_str() + at + key.size();
  char* end = nullptr;
  // Parsing stops at the first character that is no digit: "0000000105" and a line break give 105.
  // A number too large for the type becomes its largest value, which FitsIn then rejects.
  const long long value = std::strtoll(digits, &end, 10);
  return end == digits ? -1 : value;
}

std::string HeaderText(const std::string& header, const char* name) {
  const std::string key = std::string(name) + ":";
  size_t at = header.find(key);
  while (at != std::string::npos && at != 0 && header[at - 1] != '\n' && header[at - 1] != '\r')
    at = header.find(key, at + 1);
  if (at == std::string::npos)
    return std::string();
  const size_t start = at + key.size();
  const size_t end = header.find_first_of("\r\n", start);
  return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Must hold before offsets are cast to size_t or used to cut the data; -1 fails here. An empty
// range (start equal to end) passes.
bool FitsIn(long long start, long long end, size_t size) {
  return start >= 0 && end >= start && static_cast<unsigned long long>(end) <= size;
}

}  // namespace

std::wstring WindowsLineBreaks(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    // Looks back in the input, not in the output: "a\nb\r\nc" becomes "a\r\nb\r\nc", and a lone
    // carriage return stays as it is.
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r'))
      out.push_back(L'\r');
    out.push_back(text[i]);
  }
  return out;
}

std::string EncodeCfHtml(const std::string& fragment, const std::string& source_url) {
  std::string url;
  // A line break in the URL would start a new header line, which a reader could take for an
  // offset.
  for (char c : source_url) {
    if (c != '\r' && c != '\n')
      url.push_back(c);
  }
  // Every offset is written with ten digits, so the header's length is known before them.
  auto header = [&](size_t start_html, size_t end_html, size_t start_fragment,
                    size_t end_fragment) {
    std::string text = fmt::format(
        "Version:0.9\r\nStartHTML:{:010}\r\nEndHTML:{:010}\r\nStartFragment:{:010}\r\n"
        "EndFragment:{:010}\r\n",
        start_html, end_html, start_fragment, end_fragment);
    if (!url.empty())
      text += "SourceURL:" + url + "\r\n";
    return text;
  };
  // Without a URL the header takes 105 bytes, so an 8-byte fragment starts at 105 + 16 + 20 = 141
  // and ends at 149, and the document ends at 149 + 18 + 18 = 185. A source URL line moves all
  // four offsets by its length.
  const size_t start_html = header(0, 0, 0, 0).size();
  const size_t start_fragment = start_html + strlen(kDocumentStart) + strlen(kStartMarker);
  const size_t end_fragment = start_fragment + fragment.size();
  const size_t end_html = end_fragment + strlen(kEndMarker) + strlen(kDocumentEnd);
  return header(start_html, end_html, start_fragment, end_fragment) + kDocumentStart +
         kStartMarker + fragment + kEndMarker + kDocumentEnd;
}

bool DecodeCfHtml(const std::string& input, std::string* fragment, std::string* source_url) {
  // Data from other programs may carry a terminator and leftover bytes; everything from the first
  // null on is ignored, also when the offsets are checked.
  std::string data = input.substr(0, input.find('\0'));
  const size_t markup = data.find('<');
  if (markup == std::string::npos)
    return false;
  const std::string header = data.substr(0, markup);
  if (source_url)
    *source_url = HeaderText(header, "SourceURL");
  const long long start_fragment = HeaderNumber(header, "StartFragment");
  const long long end_fragment = HeaderNumber(header, "EndFragment");
  // The offsets must also lie at or after the first "<", or a wrong one would return header text
  // as markup.
  if (FitsIn(start_fragment, end_fragment, data.size()) &&
      static_cast<size_t>(start_fragment) >= markup) {
    *fragment = data.substr(static_cast<size_t>(start_fragment),
                            static_cast<size_t>(end_fragment - start_fragment));
    return true;
  }
  const size_t start_marker = data.find(kStartMarker, markup);
  const size_t end_marker = start_marker == std::string::npos
                                ? std::string::npos
                                : data.find(kEndMarker, start_marker + strlen(kStartMarker));
  if (end_marker != std::string::npos) {
    const size_t start = start_marker + strlen(kStartMarker);
    *fragment = data.substr(start, end_marker - start);
    return true;
  }
  // Reached when the fragment offsets and the markers both failed. A header with "StartHTML:-1"
  // fails the check too, and everything from the first "<" is returned.
  const long long start_html = HeaderNumber(header, "StartHTML");
  const long long end_html = HeaderNumber(header, "EndHTML");
  if (FitsIn(start_html, end_html, data.size()) && static_cast<size_t>(start_html) >= markup) {
    *fragment =
        data.substr(static_cast<size_t>(start_html), static_cast<size_t>(end_html - start_html));
    return true;
  }
  *fragment = data.substr(markup);
  return true;
}

}  // namespace dzengine
