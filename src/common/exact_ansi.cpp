/*
 * Converts between the ANSI code page and UTF-16, and fails rather than change a character. Both
 * functions clear the output, measure, convert, and store the result only on success;
 * WideToAnsiExact also runs AnsiToWideExact on its own answer to check it.
 */
#include "common/exact_ansi.h"

#include <windows.h>

#include <climits>

bool AnsiToWideExact(const std::string& bytes, std::wstring* out) {
  out->clear();
  if (bytes.empty())
    return true;
  // The API takes an int length, which a larger size would not fit.
  if (bytes.size() > static_cast<size_t>(INT_MAX))
    return false;
  const int length = static_cast<int>(bytes.size());
  // The explicit length makes zero bytes part of the text and leaves no terminator in the count.
  const int needed =
      MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, nullptr, 0);
  if (needed <= 0)
    return false;
  std::wstring wide(static_cast<size_t>(needed), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), length, &wide[0], needed) !=
      needed)
    return false;
  *out = std::move(wide);
  return true;
}

bool WideToAnsiExact(const std::wstring& text, std::string* out) {
  out->clear();
  if (text.empty())
    return true;
  if (text.size() > static_cast<size_t>(INT_MAX))
    return false;
  const int length = static_cast<int>(text.size());
  // UTF-8 as the ANSI code page takes neither flag nor default character, only the refusal of
  // unpaired surrogates.
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used_default_out = utf8 ? nullptr : &used_default;
  const int needed = WideCharToMultiByte(CP_ACP, flags, text.data(), length, nullptr, 0, nullptr,
                                         used_default_out);
  // used_default stays FALSE for UTF-8, where no pointer to it is passed, so there the size alone
  // decides.
  if (needed <= 0 || used_default)
    return false;
  std::string bytes(static_cast<size_t>(needed), '\0');
  if (WideCharToMultiByte(CP_ACP, flags, text.data(), length, &bytes[0], needed, nullptr,
                          used_default_out) != needed ||
      used_default)
    return false;
  // Whatever the platform's flags do: the bytes must read back as the very same text.
  std::wstring back;
  if (!AnsiToWideExact(bytes, &back) || back != text)
    return false;
  *out = std::move(bytes);
  return true;
}
