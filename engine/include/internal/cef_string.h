// CefString: UTF-16 text as the engine's API passes it, built from UTF-16 or UTF-8.
#pragma once

#include <string>

class CefString {
 public:
  CefString() = default;
  CefString(const std::wstring& s) : str_(s) {}
  CefString(std::wstring&& s) : str_(std::move(s)) {}
  CefString(const wchar_t* s) : str_(s ? s : L"") {}
  // Narrow text is taken as UTF-8.
  CefString(const std::string& s) { FromString(s); }
  CefString(const char* s) { FromString(s ? std::string(s) : std::string()); }

  CefString& operator=(const std::wstring& s) {
    str_ = s;
    return *this;
  }
  CefString& operator=(const wchar_t* s) {
    str_ = s ? s : L"";
    return *this;
  }
  CefString& operator=(const std::string& s) {
    FromString(s);
    return *this;
  }
  CefString& operator=(const char* s) {
    FromString(s ? std::string(s) : std::string());
    return *this;
  }

  // UTF-8 form; unpaired surrogates become U+FFFD.
  std::string ToString() const;
  std::wstring ToWString() const { return str_; }
  void FromString(const std::string& utf8);
  void FromWString(const std::wstring& s) { str_ = s; }

  const wchar_t* c_str() const { return str_.c_str(); }
  size_t length() const { return str_.length(); }
  size_t size() const { return str_.size(); }
  bool empty() const { return str_.empty(); }
  void clear() { str_.clear(); }
  int compare(const CefString& o) const { return str_.compare(o.str_); }

  operator std::wstring() const { return str_; }
  operator std::string() const { return ToString(); }

  bool operator==(const CefString& o) const { return str_ == o.str_; }
  bool operator!=(const CefString& o) const { return str_ != o.str_; }
  bool operator<(const CefString& o) const { return str_ < o.str_; }

 private:
  std::wstring str_;
};

// Conversions shared by the engine: malformed input is replaced by U+FFFD, never rejected.
namespace cef_string_util {
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);
}  // namespace cef_string_util
