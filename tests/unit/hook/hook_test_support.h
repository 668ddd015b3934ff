// Helpers for the hook and guard tests: executable code pages and a capture of log lines.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "log/logger.h"

namespace hook_test {

// Machine code placed at `offset` in a fresh page, which is then made read-execute like real
// code. The bytes may depend on the address they end up at.
class CodeBuffer {
 public:
  using Builder = std::function<std::vector<uint8_t>(uintptr_t address)>;
  CodeBuffer(const Builder& build, size_t offset = 0);
  explicit CodeBuffer(const std::vector<uint8_t>& bytes, size_t offset = 0);
  ~CodeBuffer();
  CodeBuffer(const CodeBuffer&) = delete;
  CodeBuffer& operator=(const CodeBuffer&) = delete;

  uint8_t* code() const { return code_; }
  template <typename Function>
  Function As() const {
    return reinterpret_cast<Function>(code_);
  }
  // Overwrites bytes as another patcher would (temporarily writable).
  void Overwrite(size_t offset, const std::vector<uint8_t>& bytes);

 private:
  void* page_ = nullptr;
  uint8_t* code_ = nullptr;
};

// Little-endian rel32 from the end of an instruction (`next`) to `target`.
std::vector<uint8_t> Rel32(uintptr_t target, uintptr_t next);
std::vector<uint8_t> Le32(uint32_t value);
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts);

DWORD ProtectionOf(const void* address);

using LogCapture = testlog::LogCapture;

}  // namespace hook_test
