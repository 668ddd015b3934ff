// The clipboard's formats as Windows programs use them: text with Windows line breaks, and
// HTML in the "HTML Format" (CF_HTML): a header of byte offsets, then the document with the
// fragment between its markers. Pure functions; any thread.
#pragma once

#include <string>

namespace dzengine {

// |text| with every line feed that is not part of "\r\n" made "\r\n", as Windows programs expect
// clipboard text.
std::wstring WindowsLineBreaks(const std::wstring& text);

// The "HTML Format" data of |fragment| (UTF-8 markup), from |source_url| (may be empty; line
// breaks in it are dropped).
std::string EncodeCfHtml(const std::string& fragment, const std::string& source_url);

// The fragment and source URL of "HTML Format" data from any program. Offsets that do not fit
// the data fall back to the fragment markers, then to the whole document. False when |data|
// holds no markup at all.
bool DecodeCfHtml(const std::string& data, std::string* fragment, std::string* source_url);

}  // namespace dzengine
