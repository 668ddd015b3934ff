// Quoting for Windows command lines.
#pragma once

#include <string>

namespace dzengine {

// |word| as one argument of a Windows command line: unchanged when it needs no quoting, else in
// quotation marks with backslashes and quotation marks escaped, so that it parses back to exactly
// |word|.
std::wstring QuoteCommandLineWord(const std::wstring& word);

}  // namespace dzengine
