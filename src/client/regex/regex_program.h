// An expression compiled into the instructions of an automaton (one instruction per byte class,
// assertion, branch or jump; counted repeats written out), which RegexSearch runs over a text
// in one pass. Compiled once, then read from any thread.
#pragma once

#include <cstddef>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/regex/regex_syntax.h"

namespace dz {

namespace regex {

struct Instruction {
  enum class Op : uint8_t {
    kBytes,      // one byte of sets[set], then next
    kSplit,      // next and other, both
    kJump,       // next
    kAssertion,  // next, when the assertion holds between the bytes around
    kMatch,      // the expression has been found
  };
  Op op = Op::kMatch;
  Assertion assertion = Assertion::kBeginText;
  int set = 0;
  int next = 0;
  int other = 0;
};

struct Program {
  std::vector<Instruction> instructions;  // the search starts at the first
  std::vector<ByteSet> sets;              // the distinct byte sets of kBytes
  bool uses_word_boundaries = false;      // \b or \B
  // Bytes no instruction tells apart share a class (0 to class_count - 1).
  std::array<uint8_t, 256> byte_class{};
  int class_count = 1;
};

struct CompileResult {
  std::shared_ptr<const Program> program;  // null when refused
  std::string error;                       // why
};

// Reads and compiles `pattern`; refused (with the reason) when it cannot be read or would take
// more than `max_instructions` instructions.
CompileResult Compile(const std::string& pattern, size_t max_instructions);

}  // namespace regex

}  // namespace dz
