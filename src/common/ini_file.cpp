/*
 * Reads texts and numbers from profile files through the Windows profile calls, asking the system
 * again on each call.
 */
#include "common/ini_file.h"

#include <windows.h>

#include <vector>

namespace dz {

namespace config {
namespace {

constexpr DWORD kFirstBufferUnits = 4096;
constexpr DWORD kMaxBufferUnits = 52428800;

}  // namespace

std::wstring ReadIniString(const wchar_t* section,
                           const wchar_t* key,
                           const wchar_t* default_value,
                           const std::wstring& file) {
  std::vector<wchar_t> buffer(kFirstBufferUnits);
  DWORD length = GetPrivateProfileStringW(section, key, default_value, buffer.data(),
                                          static_cast<DWORD>(buffer.size()), file.c_str());
  // A cut value is reported as the buffer size less one, here 4095. A value of exactly that length
  // looks the same and is simply read again.
  if (length != kFirstBufferUnits - 1)
    return std::wstring(buffer.data(), length);
  // The value filled the buffer: read again with twice the room until it fits.
  for (DWORD units = kFirstBufferUnits * 2; units <= kMaxBufferUnits; units *= 2) {
    buffer.assign(units, L'\0');
    length =
        GetPrivateProfileStringW(section, key, default_value, buffer.data(), units, file.c_str());
    if (length + 1 < units)
      return std::wstring(buffer.data(), length);
  }
  return std::wstring();
}

int ReadIniInt(const wchar_t* section,
               const wchar_t* key,
               int default_value,
               const std::wstring& file) {
  // The call works in unsigned numbers; the cast brings a default of -1 back as -1.
  return static_cast<int>(GetPrivateProfileIntW(section, key, default_value, file.c_str()));
}

}  // namespace config

}  // namespace dz
