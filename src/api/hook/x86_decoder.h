// Length decoding of the 32-bit x86 instructions found in function prologues, with what a
// relocator needs to know about each: its length, whether it is a relative branch (and where
// to), and whether it ends the function's straight-line code.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dz {

namespace inline_hook {

// Longest x86 instruction.
constexpr size_t kMaxInstruction = 15;

enum class InstructionKind {
  kPlain,        // position independent: copied unchanged
  kCallRel32,    // E8 rel32
  kJmpRel32,     // E9 rel32
  kJmpRel8,      // EB rel8
  kJccRel8,      // 70..7F rel8
  kJccRel32,     // 0F 80..8F rel32
  kReturn,       // C3, C2 iw
  kIndirectJump  // FF /4: ends the function's straight-line code
};

struct Instruction {
  size_t length = 0;
  InstructionKind kind = InstructionKind::kPlain;
  // For relative branches: the displacement, counted from the end of the instruction.
  int32_t displacement = 0;
  // For conditional branches: the condition nibble (0..15).
  uint8_t condition = 0;
  // Indirect CALL (FF /2): only acceptable where its return address is not a patched byte.
  bool indirect_call = false;
};

// Decodes the instruction at `code`, of which `available` bytes may be read. Understands the
// instructions found in function prologues (stack and register moves, ALU with ModRM and
// immediates, LEA, PUSH imm, MOV imm, relative branches, segment-prefixed loads such as
// mov eax,fs:[0]); false for anything else, including truncated input.
bool DecodeInstruction(const uint8_t* code, size_t available, Instruction* out);

}  // namespace inline_hook

}  // namespace dz
