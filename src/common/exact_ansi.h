// Exact conversions between the ANSI code page (CP_ACP) and UTF-16, for comparisons that must
// not let two different texts look alike: a character the code page lacks is never replaced by
// a look-alike ("best fit") or its default character, and bytes the code page cannot read are
// never replaced either. Both keep zero units and give false (and an empty `out`) when the text
// cannot be converted exactly. An empty text converts to an empty text.
#pragma once

#include <string>

bool AnsiToWideExact(const std::string& bytes, std::wstring* out);
bool WideToAnsiExact(const std::wstring& text, std::string* out);
