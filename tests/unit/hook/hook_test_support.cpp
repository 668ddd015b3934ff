/*
 * Builds pages of raw machine code that tests can run, patch and compare. The CodeBuffer
 * constructor fills a writable page and then makes it read-execute; Overwrite opens the page
 * briefly and puts the earlier protection back. The byte helpers assemble instructions, and
 * ProtectionOf reports what a page currently allows.
 */
#include "hook_test_support.h"

#include <cstring>
#include <stdexcept>

namespace hook_test {

CodeBuffer::CodeBuffer(const Builder& build, size_t offset) {
  page_ = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!page_)
    throw std::runtime_error("VirtualAlloc failed");
  // 0xcc is int3, so execution that runs past the code traps at once.
  std::memset(page_, 0xcc, 4096);
  code_ = static_cast<uint8_t*>(page_) + offset;
  // The builder gets the final address before any byte is stored, so it can compute relative
  // operands.
  const std::vector<uint8_t> bytes = build(reinterpret_cast<uintptr_t>(code_));
  if (offset + bytes.size() > 4096)
    throw std::runtime_error("code does not fit the page");
  std::memcpy(code_, bytes.data(), bytes.size());
  DWORD old = 0;
  VirtualProtect(page_, 4096, PAGE_EXECUTE_READ, &old);
  FlushInstructionCache(GetCurrentProcess(), page_, 4096);
}

CodeBuffer::CodeBuffer(const std::vector<uint8_t>& bytes, size_t offset)
    : CodeBuffer([bytes](uintptr_t) { return bytes; }, offset) {}

CodeBuffer::~CodeBuffer() {
  if (page_)
    VirtualFree(page_, 0, MEM_RELEASE);
}

void CodeBuffer::Overwrite(size_t offset, const std::vector<uint8_t>& bytes) {
  DWORD old = 0;
  VirtualProtect(page_, 4096, PAGE_EXECUTE_READWRITE, &old);
  std::memcpy(code_ + offset, bytes.data(), bytes.size());
  VirtualProtect(page_, 4096, old, &old);
  FlushInstructionCache(GetCurrentProcess(), page_, 4096);
}

std::vector<uint8_t> Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Unsigned wrap-around gives backward distances: target 0x1000 and next 0x1005 yield 0xfffffffb,
// which is -5.
std::vector<uint8_t> Rel32(uintptr_t target, uintptr_t next) {
  return Le32(static_cast<uint32_t>(target - next));
}

std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

DWORD ProtectionOf(const void* address) {
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(address, &info, sizeof(info)) != sizeof(info))
    return 0;
  return info.Protect;
}

}  // namespace hook_test
