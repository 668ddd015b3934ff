// Whole-text conversions between the ANSI code page, UTF-8 and UTF-16.
//
// Every converter gives an empty text for an empty input or when the platform refuses the
// conversion, and its result ends at the first zero unit.
#pragma once

#include <string>

// ANSI code page (CP_ACP) to UTF-16. A null pointer gives an empty text.
std::wstring AnsiToWide(const char* text);
std::wstring AnsiToWide(const std::string& text);

// UTF-16 to the ANSI code page; characters the code page lacks become its default character.
// A null pointer gives an empty text.
std::string WideToAnsi(const std::wstring& text);
std::string WideToAnsi(const wchar_t* text);

// UTF-16 to UTF-8. Unpaired surrogates become U+FFFD, so the result is always valid UTF-8.
std::string WideToUtf8(const std::wstring& text);
std::string WideToUtf8(const wchar_t* text);
// The length in bytes that WideToUtf8 gives for |text| (up to its first zero unit), without
// converting it. A null pointer gives 0.
size_t Utf8Length(const wchar_t* text);

// UTF-8 to UTF-16. Malformed sequences become U+FFFD.
std::wstring Utf8ToWide(const std::string& text);
