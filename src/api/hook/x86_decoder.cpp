/*
 * Works out the length and kind of one 32-bit x86 instruction, so that a prologue can be cut at
 * instruction boundaries and its branches re-encoded. DecodeInstruction skips prefixes, reads the
 * opcode, asks one of two opcode tables for the shape of the operand bytes and turns that shape
 * into a byte count, with ModRmLength measuring ModRM operands. An opcode the tables do not list
 * is refused, because a wrong length would split an instruction in the moved code.
 */
#include "api/hook/x86_decoder.h"

#include <cstring>

namespace dz {

namespace inline_hook {

namespace {

// Length of a ModRM operand (ModRM byte, optional SIB, displacement) at code[0]; 0 when the
// input ends first.
size_t ModRmLength(const uint8_t* code, size_t available) {
  if (available < 1)
    return 0;
  const uint8_t modrm = code[0];
  const uint8_t mod = modrm >> 6;
  const uint8_t rm = modrm & 7;
  size_t length = 1;
  // Mod 3 names a register and adds nothing. Otherwise rm 4 adds a SIB byte, and mod 0 with rm or
  // SIB base 5 means a 32-bit displacement in place of a base register. In 8B 44 24 08 the ModRM
  // byte 44 has mod 1 and rm 4, so the operand takes 1 + 1 + 1 = 3 bytes.
  if (mod != 3) {
    if (rm == 4) {
      if (available < 2)
        return 0;
      const uint8_t sib = code[1];
      ++length;
      if (mod == 0 && (sib & 7) == 5)
        length += 4;
    } else if (mod == 0 && rm == 5) {
      length += 4;
    }
    if (mod == 1)
      length += 1;
    else if (mod == 2)
      length += 4;
  }
  // Zero can stand for failure because a complete operand has at least its ModRM byte.
  return length <= available ? length : 0;
}

// The middle three bits name a register or, for operations that share one opcode byte, select the
// operation.
uint8_t ModRmReg(uint8_t modrm) {
  return (modrm >> 3) & 7;
}

enum class Operands {
  kNone,        // opcode only
  kImm8,        // opcode ib
  kImm16,       // opcode iw
  kImmZ,        // opcode iz (imm16 with 66, imm32 otherwise)
  kEnter,       // iw ib
  kModRm,       // opcode /r
  kModRmImm8,   // opcode /r ib
  kModRmImmZ,   // opcode /r iz
  kMoffs,       // opcode moffs32
  kRel8,        // relative branch, 8-bit displacement
  kRel32,       // relative branch, 32-bit displacement
  kUnsupported  // anything the relocator refuses
};

// The bytes at `rest` follow the opcode and are only peeked at: some opcodes pick their operation,
// and 0xf6 and 0xf7 even their length, by the reg field of the ModRM byte.
Operands OneByteOperands(uint8_t op, const uint8_t* rest, size_t rest_available) {
  if (op < 0x40) {
    // These single-byte opcodes sit in the two columns that the pattern below does not cover. The
    // other values in those columns are 0x0f and segment prefixes, which DecodeInstruction
    // consumes before it asks this table.
    switch (op) {
      case 0x06:
      case 0x07:
      case 0x0e:
      case 0x16:
      case 0x17:
      case 0x1e:
      case 0x1f:
      case 0x27:
      case 0x2f:
      case 0x37:
      case 0x3f:
        return Operands::kNone;
      default:
        break;
    }
    // The arithmetic groups repeat every eight opcodes, so the low three bits give the shape: for
    // 0x33 they are 3, a ModRM operand, and for 0x3d they are 5, a full-size immediate.
    switch (op & 7) {
      case 0:
      case 1:
      case 2:
      case 3:
        return Operands::kModRm;
      case 4:
        return Operands::kImm8;
      case 5:
        return Operands::kImmZ;
      default:
        return Operands::kUnsupported;
    }
  }
  if (op <= 0x61)  // inc, dec, push, pop, pusha, popa
    return Operands::kNone;
  if (op >= 0x70 && op <= 0x7f)
    return Operands::kRel8;
  if (op >= 0x84 && op <= 0x8e)
    return Operands::kModRm;
  if (op >= 0x90 && op <= 0x99)
    return Operands::kNone;
  if ((op >= 0xa0 && op <= 0xa3))
    return Operands::kMoffs;
  if ((op >= 0xa4 && op <= 0xa7) || (op >= 0xaa && op <= 0xaf))
    return Operands::kNone;
  if (op >= 0xb0 && op <= 0xb7)
    return Operands::kImm8;
  if (op >= 0xb8 && op <= 0xbf)
    return Operands::kImmZ;
  if (op >= 0xd8 && op <= 0xdf)  // x87: every form has a ModRM byte
    return Operands::kModRm;
  switch (op) {
    case 0x68:
      return Operands::kImmZ;
    case 0x69:
      return Operands::kModRmImmZ;
    case 0x6a:
      return Operands::kImm8;
    case 0x6b:
      return Operands::kModRmImm8;
    case 0x80:
    case 0x83:
      return Operands::kModRmImm8;
    case 0x81:
      return Operands::kModRmImmZ;
    case 0x8f:
      return rest_available > 0 && ModRmReg(rest[0]) == 0 ? Operands::kModRm
                                                          : Operands::kUnsupported;
    case 0x9b:
    case 0x9c:
    case 0x9d:
    case 0x9e:
    case 0x9f:
      return Operands::kNone;
    case 0xa8:
      return Operands::kImm8;
    case 0xa9:
      return Operands::kImmZ;
    case 0xc0:
    case 0xc1:
      return Operands::kModRmImm8;
    case 0xc2:
      return Operands::kImm16;
    case 0xc3:
    case 0xc9:
      return Operands::kNone;
    case 0xc6:
      return Operands::kModRmImm8;
    case 0xc7:
      return Operands::kModRmImmZ;
    case 0xc8:
      return Operands::kEnter;
    case 0xd0:
    case 0xd1:
    case 0xd2:
    case 0xd3:
      return Operands::kModRm;
    case 0xd4:
    case 0xd5:
      return Operands::kImm8;
    case 0xd7:
      return Operands::kNone;
    case 0xe8:
    case 0xe9:
      return Operands::kRel32;
    case 0xeb:
      return Operands::kRel8;
    case 0xf5:
    case 0xf8:
    case 0xf9:
    case 0xfa:
    case 0xfb:
    case 0xfc:
    case 0xfd:
      return Operands::kNone;
    case 0xf6:
    case 0xf7:
      if (rest_available == 0)
        return Operands::kUnsupported;
      // F7 C0 has reg 0 and carries an immediate after the operand; F7 D8 has reg 3 and carries
      // none.
      if (ModRmReg(rest[0]) <= 1)  // test r/m, imm
        return op == 0xf6 ? Operands::kModRmImm8 : Operands::kModRmImmZ;
      return Operands::kModRm;
    case 0xfe:
      return rest_available > 0 && ModRmReg(rest[0]) <= 1 ? Operands::kModRm
                                                          : Operands::kUnsupported;
    case 0xff: {
      if (rest_available == 0)
        return Operands::kUnsupported;
      const uint8_t reg = ModRmReg(rest[0]);
      // inc, dec, call near, jmp near, push; far forms are refused.
      return (reg == 3 || reg == 5 || reg == 7) ? Operands::kUnsupported : Operands::kModRm;
    }
    default:
      // Far branches, int/int3/into, iret, in/out, hlt, loop/jecxz, bound, arpl, les/lds, ...
      return Operands::kUnsupported;
  }
}

Operands TwoByteOperands(uint8_t op) {
  if (op >= 0x80 && op <= 0x8f)
    return Operands::kRel32;
  if ((op >= 0x10 && op <= 0x1f) || (op >= 0x28 && op <= 0x2f) || (op >= 0x40 && op <= 0x6f) ||
      (op >= 0x74 && op <= 0x76) || (op >= 0x7c && op <= 0x7f) || (op >= 0x90 && op <= 0x9f) ||
      (op >= 0xd0 && op <= 0xfe))
    return Operands::kModRm;
  // Neighbouring opcodes can differ in length: 0xa4 and 0xac take the shift count as an immediate
  // byte, while 0xa5 and 0xad take it from CL and end with the operand.
  if ((op >= 0x70 && op <= 0x73) || op == 0xa4 || op == 0xac || op == 0xba || op == 0xc2 ||
      (op >= 0xc4 && op <= 0xc6))
    return Operands::kModRmImm8;
  if ((op >= 0xc8 && op <= 0xcf) || op == 0x31 || op == 0x77 || op == 0xa0 || op == 0xa1 ||
      op == 0xa2 || op == 0xa8 || op == 0xa9)
    return Operands::kNone;
  switch (op) {
    case 0xa3:
    case 0xa5:
    case 0xab:
    case 0xad:
    case 0xaf:
    case 0xb0:
    case 0xb1:
    case 0xb3:
    case 0xb6:
    case 0xb7:
    case 0xbb:
    case 0xbc:
    case 0xbd:
    case 0xbe:
    case 0xbf:
    case 0xc0:
    case 0xc1:
    case 0xc7:
      return Operands::kModRm;
    default:
      // syscall/sysenter, ud2, privileged and unknown opcodes.
      return Operands::kUnsupported;
  }
}

}  // namespace

// A false result can leave *out partly filled, so its fields count only after true.
bool DecodeInstruction(const uint8_t* code, size_t available, Instruction* out) {
  *out = Instruction();
  if (!code)
    return false;
  size_t pos = 0;
  bool operand_size = false;
  bool prefixed = false;
  // Prefixes: operand size, lock, rep, segment overrides. Address size changes every ModRM
  // form and is refused.
  for (;;) {
    // The length limit ends a long run of prefixes even when more bytes are readable.
    if (pos >= available || pos >= kMaxInstruction)
      return false;
    const uint8_t b = code[pos];
    if (b == 0x66) {
      operand_size = true;
    } else if (b == 0xf0 || b == 0xf2 || b == 0xf3 || b == 0x26 || b == 0x2e || b == 0x36 ||
               b == 0x3e || b == 0x64 || b == 0x65) {
    } else if (b == 0x67) {
      return false;
    } else {
      break;
    }
    prefixed = true;
    ++pos;
  }

  uint8_t op = code[pos++];
  Operands operands;
  bool two_byte = false;
  if (op == 0x0f) {
    if (pos >= available)
      return false;
    two_byte = true;
    op = code[pos++];
    if (op == 0x38 || op == 0x3a) {
      if (pos >= available)
        return false;
      // The third byte is skipped unread because each group is treated as having one shape: 0x38
      // takes a ModRM operand, 0x3a the same plus an immediate byte.
      ++pos;  // third opcode byte
      operands = op == 0x38 ? Operands::kModRm : Operands::kModRmImm8;
    } else {
      operands = TwoByteOperands(op);
    }
  } else {
    operands = OneByteOperands(op, code + pos, available - pos);
  }

  // B8 with its four immediate bytes is 5 long, while 66 B8 takes two and comes to 4.
  const size_t imm_z = operand_size ? 2 : 4;
  size_t tail = 0;
  switch (operands) {
    case Operands::kUnsupported:
      return false;
    case Operands::kNone:
      break;
    case Operands::kImm8:
      tail = 1;
      break;
    case Operands::kImm16:
      tail = 2;
      break;
    case Operands::kImmZ:
      tail = imm_z;
      break;
    case Operands::kEnter:
      tail = 3;
      break;
    case Operands::kMoffs:
      // The absolute address stays four bytes under a 66 prefix, which changes only the data size.
      tail = 4;
      break;
    case Operands::kModRm:
    case Operands::kModRmImm8:
    case Operands::kModRmImmZ: {
      const size_t modrm = ModRmLength(code + pos, available - pos);
      if (modrm == 0)
        return false;
      if (!two_byte && op == 0x8d && (code[pos] >> 6) == 3)
        return false;  // lea with a register operand does not exist
      if (!two_byte && op == 0xff) {
        const uint8_t reg = ModRmReg(code[pos]);
        // This is a flag rather than a kind, so the call is still copied like a plain instruction;
        // the relocator uses it to check where the call returns.
        if (reg == 2)
          out->indirect_call = true;
        else if (reg == 4)
          out->kind = InstructionKind::kIndirectJump;
      }
      tail = modrm + (operands == Operands::kModRmImm8   ? 1
                      : operands == Operands::kModRmImmZ ? imm_z
                                                         : 0);
      break;
    }
    case Operands::kRel8:
    case Operands::kRel32: {
      // A prefix on a branch truncates EIP (66) or is a hint we would have to drop: refused.
      if (prefixed)
        return false;
      const size_t size = operands == Operands::kRel8 ? 1 : 4;
      if (pos + size > available)
        return false;
      if (size == 1) {
        // Sign extension makes backward branches negative: EB FE gives -2, a jump to its own
        // start.
        out->displacement = static_cast<int8_t>(code[pos]);
      } else {
        uint32_t raw = 0;
        std::memcpy(&raw, code + pos, 4);
        out->displacement = static_cast<int32_t>(raw);
      }
      if (two_byte) {
        out->kind = InstructionKind::kJccRel32;
        // The low four bits hold the condition in both 0x70-0x7f and 0x0f 0x80-0x8f, so a short
        // branch keeps its condition when widened.
        out->condition = op & 0x0f;
      } else if (op == 0xe8) {
        out->kind = InstructionKind::kCallRel32;
      } else if (op == 0xe9) {
        out->kind = InstructionKind::kJmpRel32;
      } else if (op == 0xeb) {
        out->kind = InstructionKind::kJmpRel8;
      } else {
        out->kind = InstructionKind::kJccRel8;
        out->condition = op & 0x0f;
      }
      tail = size;
      break;
    }
  }
  // Without the two_byte test 0F C2, a comparison with an immediate byte, would pass for a return.
  if (!two_byte && (op == 0xc2 || op == 0xc3))
    out->kind = InstructionKind::kReturn;
  // Immediates are first checked against the input here; ModRM operands and branch displacements
  // were checked above, before their bytes were used.
  if (pos + tail > available || pos + tail > kMaxInstruction)
    return false;
  out->length = pos + tail;
  return true;
}

}  // namespace inline_hook

}  // namespace dz
