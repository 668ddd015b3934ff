#include "api/inline_hook.h"

#include <tlhelp32.h>

#include <cstring>

#include <fmt/format.h>

#include "log/logger.h"

namespace dz {

namespace inline_hook {

namespace {

using riveve::log::Logger;

// Longest x86 instruction; a prologue cover ends at most this far past the patch.
constexpr size_t kMaxInstruction = 15;
constexpr size_t kMaxPrologueRead = kPatchSize + kMaxInstruction;
constexpr size_t kTrampolineBytes = 4096;
constexpr int kMaxThunkHops = 8;

// ---------------------------------------------------------------------------------------------
// Decoding

// Length of a ModRM operand (ModRM byte, optional SIB, displacement) at code[0]; 0 when the
// input ends first.
size_t ModRmLength(const uint8_t* code, size_t available) {
  if (available < 1)
    return 0;
  const uint8_t modrm = code[0];
  const uint8_t mod = modrm >> 6;
  const uint8_t rm = modrm & 7;
  size_t length = 1;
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
  return length <= available ? length : 0;
}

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

Operands OneByteOperands(uint8_t op, const uint8_t* rest, size_t rest_available) {
  if (op < 0x40) {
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

bool IsReadableProtection(DWORD protect) {
  if (protect & (PAGE_GUARD | PAGE_NOACCESS))
    return false;
  const DWORD base = protect & 0xff;
  return base == PAGE_READONLY || base == PAGE_READWRITE || base == PAGE_WRITECOPY ||
         base == PAGE_EXECUTE_READ || base == PAGE_EXECUTE_READWRITE ||
         base == PAGE_EXECUTE_WRITECOPY;
}

// How many of the `wanted` bytes at `address` are committed readable memory.
size_t ReadableBytes(const void* address, size_t wanted) {
  size_t readable = 0;
  const auto* cursor = static_cast<const uint8_t*>(address);
  while (readable < wanted) {
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(cursor, &info, sizeof(info)) != sizeof(info) || info.State != MEM_COMMIT ||
        !IsReadableProtection(info.Protect))
      break;
    const auto* region_end = static_cast<const uint8_t*>(info.BaseAddress) + info.RegionSize;
    const size_t here = static_cast<size_t>(region_end - cursor);
    readable += here;
    cursor = region_end;
  }
  return readable < wanted ? readable : wanted;
}

std::string HexBytes(const uint8_t* code, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (i)
      text += ' ';
    text += fmt::format("{:02x}", code[i]);
  }
  return text;
}

void PutRel32(std::vector<uint8_t>* out, uintptr_t target, uintptr_t next_instruction) {
  const uint32_t rel = static_cast<uint32_t>(target - next_instruction);
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<uint8_t>(rel >> (8 * i)));
}

// ---------------------------------------------------------------------------------------------
// Patching

// One lock for every hook of the process: two transactions suspending each other's threads
// would deadlock. An SRW lock needs neither construction nor destruction.
SRWLOCK g_patch_lock = SRWLOCK_INIT;

class PatchLock {
 public:
  explicit PatchLock(bool exclusive) : exclusive_(exclusive) {
    if (exclusive_)
      AcquireSRWLockExclusive(&g_patch_lock);
    else
      AcquireSRWLockShared(&g_patch_lock);
  }
  ~PatchLock() {
    if (exclusive_)
      ReleaseSRWLockExclusive(&g_patch_lock);
    else
      ReleaseSRWLockShared(&g_patch_lock);
  }
  PatchLock(const PatchLock&) = delete;
  PatchLock& operator=(const PatchLock&) = delete;

 private:
  bool exclusive_;
};

struct ScopedHandle {
  explicit ScopedHandle(HANDLE h) : handle(h) {}
  ~ScopedHandle() {
    if (handle && handle != INVALID_HANDLE_VALUE)
      CloseHandle(handle);
  }
  ScopedHandle(ScopedHandle&& other) noexcept : handle(other.handle) { other.handle = nullptr; }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle& operator=(ScopedHandle&&) = delete;
  HANDLE handle;
};

// The other threads of the process, held still for the length of one patch. Everything that
// allocates happens in Open(), before any thread is stopped: a stopped thread may own the heap
// lock. Threads are resumed at the latest when the object goes away.
class HeldThreads {
 public:
  HeldThreads() = default;
  ~HeldThreads() { ResumeAll(); }
  HeldThreads(const HeldThreads&) = delete;
  HeldThreads& operator=(const HeldThreads&) = delete;

  bool Open(std::string* error) {
    ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snapshot.handle == INVALID_HANDLE_VALUE) {
      *error = fmt::format("cannot list the threads of the process (error {})", GetLastError());
      return false;
    }
    const DWORD process = GetCurrentProcessId();
    const DWORD self = GetCurrentThreadId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.handle, &entry); more;
         more = Thread32Next(snapshot.handle, &entry)) {
      if (entry.th32OwnerProcessID != process || entry.th32ThreadID == self)
        continue;
      HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                                     THREAD_QUERY_INFORMATION,
                                 FALSE, entry.th32ThreadID);
      if (thread)  // a thread that ended meanwhile cannot run the function either
        threads_.push_back(Held{ScopedHandle(thread), false});
      entry.dwSize = sizeof(entry);
    }
    return true;
  }

  void SuspendAll() {
    for (Held& held : threads_)
      held.suspended = SuspendThread(held.thread.handle) != static_cast<DWORD>(-1);
  }

  // Asks every held thread where it stands (which also waits until it has really stopped) and
  // moves threads stopped inside [start, start + size) with `redirect`. False when one of them
  // cannot be moved; nothing may be written then.
  template <typename Redirect>
  bool MoveOutOf(uintptr_t start, size_t size, Redirect redirect) {
    for (Held& held : threads_) {
      if (!held.suspended)
        continue;
      CONTEXT context;
      std::memset(&context, 0, sizeof(context));
      context.ContextFlags = CONTEXT_CONTROL;
      if (!GetThreadContext(held.thread.handle, &context))
        continue;  // ending: it will not run user code again
      const uintptr_t eip = context.Eip;
      if (eip <= start || eip >= start + size)
        continue;  // the first byte stays a valid entry: it becomes the jump
      uintptr_t moved = 0;
      if (!redirect(eip - start, &moved))
        return false;
      context.Eip = static_cast<DWORD>(moved);
      context.ContextFlags = CONTEXT_CONTROL;
      if (!SetThreadContext(held.thread.handle, &context))
        return false;
    }
    return true;
  }

  void ResumeAll() {
    for (Held& held : threads_) {
      if (held.suspended)
        ResumeThread(held.thread.handle);
      held.suspended = false;
    }
  }

 private:
  struct Held {
    ScopedHandle thread;
    bool suspended;
  };
  std::vector<Held> threads_;
};

// Replaces the kPatchSize bytes at `address`, which must still hold `expected`. With the 8
// bytes from `address` inside one cache line, one locked CMPXCHG8B writes them (keeping the 3
// bytes after the patch), so even a thread that was not held sees either the old or the new
// instruction; otherwise the bytes are written one by one while the other threads are held.
void StoreCode(uint8_t* address, const uint8_t* replacement, bool locked) {
  if (locked) {
    uint64_t current;
    std::memcpy(&current, address, sizeof(current));
    for (int attempt = 0; attempt < 64; ++attempt) {
      uint64_t desired = current;
      std::memcpy(&desired, replacement, kPatchSize);  // little endian: the low five bytes
      if (__atomic_compare_exchange_n(reinterpret_cast<uint64_t*>(address), &current, desired,
                                      false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
        return;
    }
  }
  for (size_t i = 0; i < kPatchSize; ++i)
    reinterpret_cast<volatile uint8_t*>(address)[i] = replacement[i];
}

// The patch transaction shared by installation and removal. `redirect` places a thread found
// inside the replaced bytes (offset from `address`) somewhere equivalent.
template <typename Redirect>
bool WriteCode(uint8_t* address,
               const uint8_t* expected,
               const uint8_t* replacement,
               Redirect redirect,
               std::string* error) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(address);
  const bool locked = (at & 63) <= 64 - sizeof(uint64_t) && ReadableBytes(address, 8) == 8;
  const size_t span = locked ? sizeof(uint64_t) : kPatchSize;

  HeldThreads threads;
  if (!threads.Open(error))
    return false;

  DWORD old_protect = 0;
  if (!VirtualProtect(address, span, PAGE_EXECUTE_READWRITE, &old_protect)) {
    *error = fmt::format("cannot make the code writable (error {})", GetLastError());
    return false;
  }

  // Nothing below allocates, logs or takes a lock until the threads run again.
  threads.SuspendAll();
  bool written = false;
  if (std::memcmp(address, expected, kPatchSize) != 0) {
    *error = "the bytes changed while the patch was being prepared";
  } else if (!threads.MoveOutOf(at, kPatchSize, redirect)) {
    *error = "a thread stopped inside the patched bytes could not be moved";
  } else {
    StoreCode(address, replacement, locked);
    FlushInstructionCache(GetCurrentProcess(), address, kPatchSize);
    written = true;
  }
  threads.ResumeAll();

  DWORD ignored = 0;
  VirtualProtect(address, span, old_protect, &ignored);
  return written;
}

void FreeTrampoline(void* trampoline) {
  if (trampoline)
    VirtualFree(trampoline, 0, MEM_RELEASE);
}

}  // namespace

// -----------------------------------------------------------------------------------------------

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
      ++pos;  // third opcode byte
      operands = op == 0x38 ? Operands::kModRm : Operands::kModRmImm8;
    } else {
      operands = TwoByteOperands(op);
    }
  } else {
    operands = OneByteOperands(op, code + pos, available - pos);
  }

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
        out->displacement = static_cast<int8_t>(code[pos]);
      } else {
        uint32_t raw = 0;
        std::memcpy(&raw, code + pos, 4);
        out->displacement = static_cast<int32_t>(raw);
      }
      if (two_byte) {
        out->kind = InstructionKind::kJccRel32;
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
  if (!two_byte && (op == 0xc2 || op == 0xc3))
    out->kind = InstructionKind::kReturn;
  if (pos + tail > available || pos + tail > kMaxInstruction)
    return false;
  out->length = pos + tail;
  return true;
}

bool RelocatePrologue(const uint8_t* code,
                      size_t available,
                      uintptr_t source_address,
                      uintptr_t dest_address,
                      size_t min_bytes,
                      Relocation* out,
                      std::string* error) {
  *out = Relocation();
  std::vector<uintptr_t> branch_targets;
  size_t pos = 0;
  while (pos < min_bytes) {
    Instruction ins;
    if (!DecodeInstruction(code + pos, available - pos, &ins)) {
      const size_t shown = available - pos < 8 ? available - pos : 8;
      *error = fmt::format("instruction at +{} cannot be moved (bytes {})", pos,
                           HexBytes(code + pos, shown));
      return false;
    }
    const uintptr_t next = source_address + pos + ins.length;
    const uintptr_t target = next + static_cast<uintptr_t>(static_cast<intptr_t>(ins.displacement));
    out->boundaries.push_back({pos, out->code.size()});
    std::vector<uint8_t>& dest = out->code;
    const uintptr_t here = dest_address + dest.size();
    bool ends_flow = false;
    switch (ins.kind) {
      case InstructionKind::kPlain:
        if (ins.indirect_call && pos + ins.length < min_bytes) {
          *error = fmt::format("call at +{} would return into the patched bytes", pos);
          return false;
        }
        dest.insert(dest.end(), code + pos, code + pos + ins.length);
        break;
      case InstructionKind::kCallRel32:
        if (ins.displacement == 0) {
          // call $+5 / pop reg: push the address the original would have pushed.
          dest.push_back(0x68);
          PutRel32(&dest, next, 0);
        } else {
          dest.push_back(0xe8);
          PutRel32(&dest, target, here + 5);
          branch_targets.push_back(target);
        }
        break;
      case InstructionKind::kJmpRel32:
      case InstructionKind::kJmpRel8:
        dest.push_back(0xe9);
        PutRel32(&dest, target, here + 5);
        branch_targets.push_back(target);
        ends_flow = true;
        break;
      case InstructionKind::kJccRel8:
      case InstructionKind::kJccRel32:
        dest.push_back(0x0f);
        dest.push_back(static_cast<uint8_t>(0x80 | ins.condition));
        PutRel32(&dest, target, here + 6);
        branch_targets.push_back(target);
        break;
      case InstructionKind::kReturn:
      case InstructionKind::kIndirectJump:
        dest.insert(dest.end(), code + pos, code + pos + ins.length);
        ends_flow = true;
        break;
    }
    pos += ins.length;
    if (ends_flow && pos < min_bytes) {
      *error = fmt::format("function ends after {} bytes, {} are needed", pos, min_bytes);
      return false;
    }
  }
  out->consumed = pos;
  for (uintptr_t target : branch_targets) {
    if (target - source_address < pos) {
      *error = fmt::format("branch into the patched bytes (to +{})", target - source_address);
      return false;
    }
  }
  out->code.push_back(0xe9);
  PutRel32(&out->code, source_address + pos, dest_address + out->code.size() + 4);
  return true;
}

void* ResolveJumpThunks(void* function) {
  auto* code = static_cast<uint8_t*>(function);
  for (int hop = 0; code && hop < kMaxThunkHops; ++hop) {
    const size_t readable = ReadableBytes(code, 6);
    if (readable >= 6 && code[0] == 0xff && code[1] == 0x25) {  // jmp [slot]
      uint8_t* slot = nullptr;
      std::memcpy(&slot, code + 2, sizeof(slot));
      if (ReadableBytes(slot, sizeof(void*)) != sizeof(void*))
        break;
      uint8_t* next = nullptr;
      std::memcpy(&next, slot, sizeof(next));
      code = next;
    } else if (readable >= 5 && code[0] == 0xe9) {  // jmp rel32
      uint32_t rel = 0;
      std::memcpy(&rel, code + 1, 4);
      code = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(code) + 5 + rel);
    } else if (readable >= 2 && code[0] == 0xeb) {  // jmp rel8
      const intptr_t rel = static_cast<int8_t>(code[1]);
      code = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(code) + 2 + rel);
    } else {
      break;
    }
  }
  return code;
}

// -----------------------------------------------------------------------------------------------

InlineHook::~InlineHook() {
  bool removed = false;
  {
    // Quietly: when the library is unloaded the logger may already be gone.
    PatchLock lock(true);
    std::string error;
    removed = RemoveLocked(&error);
  }
  // A hook left in place (someone patched over it) still leads callers through the trampoline.
  if (removed)
    FreeTrampoline(trampoline_.exchange(nullptr));
}

bool InlineHook::IsInstalled() const {
  PatchLock lock(false);
  return installed_;
}

bool InlineHook::BuildTrampoline(uint8_t* code, std::string* error) {
  const size_t available = ReadableBytes(code, kMaxPrologueRead);
  if (available < kPatchSize) {
    *error = "the function's first bytes are not readable";
    return false;
  }
  void* memory = VirtualAlloc(nullptr, kTrampolineBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!memory) {
    *error = fmt::format("no memory for the trampoline (error {})", GetLastError());
    return false;
  }
  Relocation relocation;
  if (!RelocatePrologue(code, available, reinterpret_cast<uintptr_t>(code),
                        reinterpret_cast<uintptr_t>(memory), kPatchSize, &relocation, error)) {
    FreeTrampoline(memory);
    return false;
  }
  std::memcpy(memory, relocation.code.data(), relocation.code.size());
  DWORD old_protect = 0;
  if (!VirtualProtect(memory, kTrampolineBytes, PAGE_EXECUTE_READ, &old_protect)) {
    *error = fmt::format("cannot protect the trampoline (error {})", GetLastError());
    FreeTrampoline(memory);
    return false;
  }
  FlushInstructionCache(GetCurrentProcess(), memory, relocation.code.size());
  std::memcpy(original_, code, kPatchSize);
  boundaries_ = relocation.boundaries;
  target_ = code;
  trampoline_.store(memory, std::memory_order_release);
  return true;
}

bool InlineHook::InstallLocked(void* target, void* detour, std::string* error) {
  if (!target || !detour) {
    *error = "no function or no detour given";
    return false;
  }
  if (installed_) {
    if (target == target_ && detour == detour_)
      return true;
    *error = fmt::format("already installed on {} with another detour", target_);
    return false;
  }
  if (target_ && target_ != target) {
    *error = fmt::format("this hook belongs to the function at {}", target_);
    return false;
  }
  auto* code = static_cast<uint8_t*>(target);
  if (!trampoline_.load(std::memory_order_relaxed)) {
    if (!BuildTrampoline(code, error))
      return false;
  } else if (ReadableBytes(code, kPatchSize) != kPatchSize ||
             std::memcmp(code, original_, kPatchSize) != 0) {
    *error = "the function changed since its trampoline was built";
    return false;
  }

  const uintptr_t at = reinterpret_cast<uintptr_t>(code);
  const uintptr_t trampoline = reinterpret_cast<uintptr_t>(trampoline_.load());
  patch_[0] = 0xe9;
  const uint32_t rel = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(detour) - (at + 5));
  std::memcpy(patch_ + 1, &rel, 4);
  const std::vector<Relocation::Boundary>& boundaries = boundaries_;
  // A thread stopped between instructions of the replaced bytes continues at the same
  // instruction in the trampoline.
  auto to_trampoline = [&boundaries, trampoline](size_t offset, uintptr_t* moved) {
    for (const Relocation::Boundary& b : boundaries) {
      if (b.source_offset == offset) {
        *moved = trampoline + b.relocated_offset;
        return true;
      }
    }
    return false;  // not an instruction start: no stopped thread can be there
  };
  if (!WriteCode(code, original_, patch_, to_trampoline, error))
    return false;
  detour_ = detour;
  installed_ = true;
  return true;
}

bool InlineHook::Install(void* target, void* detour) {
  std::string error;
  bool done = false;
  bool already = false;
  {
    PatchLock lock(true);
    already = installed_;
    done = InstallLocked(target, detour, &error);
  }
  if (done) {
    if (!already)
      Logger::get("")->debug(fmt::format("inline hook installed at {} -> {}", target, detour));
    return true;
  }
  Logger::get("")->error(fmt::format("inline hook at {} refused: {}", target, error));
  return false;
}

bool InlineHook::RemoveLocked(std::string* error) {
  if (!installed_)
    return true;
  if (std::memcmp(target_, patch_, kPatchSize) != 0) {
    *error = "the patched bytes were changed by someone else; left as they are";
    return false;
  }
  // A thread stopped in the trampoline simply runs on there: the trampoline stays. Inside the
  // jump no thread can stand but at its first byte, which is a valid entry either way.
  auto nowhere = [](size_t, uintptr_t*) { return false; };
  if (!WriteCode(static_cast<uint8_t*>(target_), patch_, original_, nowhere, error))
    return false;
  installed_ = false;
  return true;
}

bool InlineHook::Remove() {
  std::string error;
  bool was_installed = false;
  bool removed = false;
  void* target = nullptr;
  {
    PatchLock lock(true);
    was_installed = installed_;
    target = target_;
    removed = RemoveLocked(&error);
  }
  if (removed) {
    if (was_installed)
      Logger::get("")->debug(fmt::format("inline hook removed from {}", target));
    return true;
  }
  Logger::get("")->error(fmt::format("inline hook at {} not removed: {}", target, error));
  return false;
}

}  // namespace inline_hook

}  // namespace dz
