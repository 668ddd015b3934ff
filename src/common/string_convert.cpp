#include "common/string_convert.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

constexpr int kStackUnits = 128;

// Cuts the text at its first zero unit.
template <typename String>
String UpToFirstZero(String text) {
  const auto zero = text.find(typename String::value_type(0));
  if (zero != String::npos)
    text.resize(zero);
  return text;
}

std::wstring MultiByteToWide(UINT code_page, const char* text, size_t length) {
  if (!text || length == 0 || length > static_cast<size_t>(INT_MAX))
    return std::wstring();
  const int in_length = static_cast<int>(length);

  // A multi-byte text never needs more UTF-16 units than it has bytes.
  wchar_t stack_buffer[kStackUnits];
  std::vector<wchar_t> heap_buffer;
  wchar_t* buffer = stack_buffer;
  int capacity = kStackUnits;
  if (in_length > kStackUnits) {
    heap_buffer.resize(length);
    buffer = heap_buffer.data();
    capacity = in_length;
  }

  int written = MultiByteToWideChar(code_page, 0, text, in_length, buffer, capacity);
  if (written <= 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    const int needed = MultiByteToWideChar(code_page, 0, text, in_length, nullptr, 0);
    if (needed <= 0)
      return std::wstring();
    heap_buffer.assign(static_cast<size_t>(needed), L'\0');
    buffer = heap_buffer.data();
    written = MultiByteToWideChar(code_page, 0, text, in_length, buffer, needed);
  }
  if (written <= 0)
    return std::wstring();
  return UpToFirstZero(std::wstring(buffer, static_cast<size_t>(written)));
}

std::string WideToMultiByte(UINT code_page, const wchar_t* text, size_t length) {
  if (!text || length == 0 || length > static_cast<size_t>(INT_MAX))
    return std::string();
  const int in_length = static_cast<int>(length);

  char stack_buffer[kStackUnits];
  std::vector<char> heap_buffer;
  char* buffer = stack_buffer;
  int capacity = kStackUnits;
  if (in_length > kStackUnits) {
    heap_buffer.resize(length);
    buffer = heap_buffer.data();
    capacity = in_length;
  }

  // Double-byte code pages and UTF-8 may need more bytes than there are units: the first try
  // then fails with ERROR_INSUFFICIENT_BUFFER and is repeated once with the exact size.
  int written =
      WideCharToMultiByte(code_page, 0, text, in_length, buffer, capacity, nullptr, nullptr);
  if (written <= 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    const int needed =
        WideCharToMultiByte(code_page, 0, text, in_length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
      return std::string();
    heap_buffer.assign(static_cast<size_t>(needed), '\0');
    buffer = heap_buffer.data();
    written = WideCharToMultiByte(code_page, 0, text, in_length, buffer, needed, nullptr, nullptr);
  }
  if (written <= 0)
    return std::string();
  return UpToFirstZero(std::string(buffer, static_cast<size_t>(written)));
}

bool IsHighSurrogate(wchar_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Returns true and fills |repaired| when |text| holds an unpaired surrogate; each such unit is
// replaced by U+FFFD. Current Windows versions do the same inside WideCharToMultiByte, older ones
// emitted invalid UTF-8 instead, so the text is mended before it is handed over.
bool RepairSurrogates(const wchar_t* text, size_t size, std::wstring* repaired) {
  bool found = false;
  for (size_t i = 0; i < size; ++i) {
    const wchar_t unit = text[i];
    bool unpaired = false;
    if (IsHighSurrogate(unit)) {
      if (i + 1 < size && IsLowSurrogate(text[i + 1])) {
        ++i;
        continue;
      }
      unpaired = true;
    } else if (IsLowSurrogate(unit)) {
      unpaired = true;
    }
    if (unpaired) {
      if (!found) {
        repaired->assign(text, size);
        found = true;
      }
      (*repaired)[i] = 0xFFFD;
    }
  }
  return found;
}

std::string ToUtf8(const wchar_t* text, size_t length) {
  std::wstring repaired;
  if (RepairSurrogates(text, length, &repaired))
    return WideToMultiByte(CP_UTF8, repaired.data(), repaired.size());
  return WideToMultiByte(CP_UTF8, text, length);
}

}  // namespace

std::wstring AnsiToWide(const char* text) {
  return text ? MultiByteToWide(CP_ACP, text, std::strlen(text)) : std::wstring();
}

std::wstring AnsiToWide(const std::string& text) {
  return MultiByteToWide(CP_ACP, text.data(), text.size());
}

std::string WideToAnsi(const std::wstring& text) {
  return WideToMultiByte(CP_ACP, text.data(), text.size());
}

std::string WideToAnsi(const wchar_t* text) {
  return text ? WideToMultiByte(CP_ACP, text, std::wcslen(text)) : std::string();
}

std::string WideToUtf8(const std::wstring& text) {
  return ToUtf8(text.data(), text.size());
}

std::string WideToUtf8(const wchar_t* text) {
  return text ? ToUtf8(text, std::wcslen(text)) : std::string();
}

size_t Utf8Length(const wchar_t* text) {
  const size_t length = text ? std::wcslen(text) : 0;
  if (length == 0 || length > static_cast<size_t>(INT_MAX))
    return 0;
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  return bytes > 0 ? static_cast<size_t>(bytes) : 0;
}

std::wstring Utf8ToWide(const std::string& text) {
  return MultiByteToWide(CP_UTF8, text.data(), text.size());
}
