// A config.ini of the test's own, for the library's cached readers. Compiled into the tests
// that need it (it uses the library's config readers, which the fakes must not depend on).
#pragma once

#include <string>

namespace testsupport {

// Writes a config.ini for the library's readers and points them at it; removed again.
class ScopedConfig {
 public:
  explicit ScopedConfig(const std::wstring& contents);
  ~ScopedConfig();

 private:
  std::wstring path_;
};

}  // namespace testsupport
