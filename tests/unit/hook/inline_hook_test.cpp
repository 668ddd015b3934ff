// The x86 length decoder, prologue relocation and the inline hook on generated functions.
#include "api/hook/inline_hook.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "hook_test_support.h"

using namespace dz;

namespace {

using hook_test::CodeBuffer;
using hook_test::Concat;
using hook_test::Le32;
using hook_test::LogCapture;
using hook_test::ProtectionOf;
using hook_test::Rel32;
using inline_hook::DecodeInstruction;
using inline_hook::InlineHook;
using inline_hook::Instruction;
using inline_hook::InstructionKind;
using inline_hook::RelocatePrologue;
using inline_hook::Relocation;

// Takes no arguments and leaves the stack to its caller, so it can replace the cdecl functions as
// well as the fastcall one, whose single argument is in ecx. None of the generated functions
// returns 777 for the inputs used here, so that value proves the detour ran.
extern "C" int __cdecl Detour777() {
  return 777;
}

// Serves as the target of a relative call in the execution cases, and as a second, different
// detour where a conflicting request is needed.
extern "C" int __cdecl Return42() {
  return 42;
}

// --- Decoding ------------------------------------------------------------------------------------

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t length;  // 0: refused
  InstructionKind kind;
  // Signed distance from the end of the instruction, 0 for kinds without a relative target. For
  // {0x74, 0xfe} it is -2: the branch ends at offset 2 and leads back to its own start.
  int32_t displacement;
};

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Runs the decoder over exactly the bytes of the case, so an instruction that needs more bytes
// than the vector holds has to be refused.
TEST_P(DecodeTest, LengthKindAndRefusal) {
  const DecodeCase& c = GetParam();
  Instruction ins;
  const bool decoded = DecodeInstruction(c.bytes.data(), c.bytes.size(), &ins);
  // A refused case checks the return value alone; its kind and displacement in the table are
  // fillers.
  if (c.length == 0) {
    EXPECT_FALSE(decoded) << "decoded as length " << ins.length;
    return;
  }
  ASSERT_TRUE(decoded);
  EXPECT_EQ(c.length, ins.length);
  EXPECT_EQ(c.kind, ins.kind);
  EXPECT_EQ(c.displacement, ins.displacement);
}

constexpr auto P = InstructionKind::kPlain;

// The length is the sum of prefixes, opcode, ModRM, SIB, displacement and immediate. In
// mov_eax_esp_disp8, 0x8b is the opcode, 0x44 the ModRM byte, 0x24 the SIB byte and 0x04 the
// displacement: 4 bytes. The 0x66 prefix shrinks a 32-bit immediate to 16 bits, so push_imm32
// takes 1 + 4 = 5 bytes and push_imm16 takes 1 + 1 + 2 = 4. Relative operands are little-endian
// and signed: fb ff ff ff reads as 0xfffffffb, which is -5.
INSTANTIATE_TEST_SUITE_P(
    Prologues,
    DecodeTest,
    ::testing::Values(
        DecodeCase{"push_ebp", {0x55}, 1, P, 0},
        DecodeCase{"pop_edi", {0x5f}, 1, P, 0},
        DecodeCase{"mov_edi_edi", {0x8b, 0xff}, 2, P, 0},
        DecodeCase{"mov_ebp_esp_89", {0x89, 0xe5}, 2, P, 0},
        DecodeCase{"mov_ebp_esp_8b", {0x8b, 0xec}, 2, P, 0},
        DecodeCase{"sub_esp_imm8", {0x83, 0xec, 0x20}, 3, P, 0},
        DecodeCase{"sub_esp_imm32", {0x81, 0xec, 0x00, 0x01, 0x00, 0x00}, 6, P, 0},
        DecodeCase{"add_esp_imm8", {0x83, 0xc4, 0x10}, 3, P, 0},
        DecodeCase{"and_esp_align", {0x83, 0xe4, 0xf0}, 3, P, 0},
        DecodeCase{"mov_eax_esp_disp8", {0x8b, 0x44, 0x24, 0x04}, 4, P, 0},
        DecodeCase{"mov_eax_ebp_disp8", {0x8b, 0x45, 0x08}, 3, P, 0},
        DecodeCase{"mov_eax_ebp_disp32", {0x8b, 0x85, 0x00, 0xff, 0xff, 0xff}, 6, P, 0},
        DecodeCase{"mov_eax_sib_disp32", {0x8b, 0x04, 0x85, 0x78, 0x56, 0x34, 0x12}, 7, P, 0},
        DecodeCase{"mov_eax_abs", {0x8b, 0x05, 1, 2, 3, 4}, 6, P, 0},
        DecodeCase{"lea_ecx_esp_disp8", {0x8d, 0x4c, 0x24, 0x04}, 4, P, 0},
        DecodeCase{"lea_eax_ebp_disp32", {0x8d, 0x85, 0x00, 0xff, 0xff, 0xff}, 6, P, 0},
        DecodeCase{"push_mem_ecx_disp8", {0xff, 0x71, 0xfc}, 3, P, 0},
        DecodeCase{"push_imm8", {0x6a, 0xff}, 2, P, 0},
        DecodeCase{"push_imm32", {0x68, 1, 2, 3, 4}, 5, P, 0},
        DecodeCase{"push_imm16", {0x66, 0x68, 0x34, 0x12}, 4, P, 0},
        DecodeCase{"mov_eax_imm32", {0xb8, 0xf7, 0x10, 0x00, 0x00}, 5, P, 0},
        DecodeCase{"mov_ax_imm16", {0x66, 0xb8, 0x34, 0x12}, 4, P, 0},
        DecodeCase{"mov_eax_fs0", {0x64, 0xa1, 0, 0, 0, 0}, 6, P, 0},
        DecodeCase{"mov_mem_imm32", {0xc7, 0x45, 0xfc, 0xff, 0xff, 0xff, 0xff}, 7, P, 0},
        DecodeCase{"mov_esp_mem_imm32", {0xc7, 0x04, 0x24, 0, 0, 0, 0}, 7, P, 0},
        DecodeCase{"xor_eax_eax", {0x33, 0xc0}, 2, P, 0},
        DecodeCase{"test_ecx_ecx", {0x85, 0xc9}, 2, P, 0},
        DecodeCase{"cmp_byte_imm8", {0x80, 0x38, 0x00}, 3, P, 0},
        DecodeCase{"test_eax_imm32", {0xf7, 0xc0, 1, 0, 0, 0}, 6, P, 0},
        DecodeCase{"neg_eax", {0xf7, 0xd8}, 2, P, 0},
        DecodeCase{"movzx_eax_al", {0x0f, 0xb6, 0xc0}, 3, P, 0},
        DecodeCase{"endbr32", {0xf3, 0x0f, 0x1e, 0xfb}, 4, P, 0},
        DecodeCase{"nop_dword", {0x0f, 0x1f, 0x44, 0x00, 0x00}, 5, P, 0},
        DecodeCase{"lock_xadd", {0xf0, 0x0f, 0xc1, 0x01}, 4, P, 0},
        DecodeCase{"fld_abs", {0xdd, 0x05, 1, 2, 3, 4}, 6, P, 0},
        DecodeCase{"call_mem_abs", {0xff, 0x15, 1, 2, 3, 4}, 6, P, 0},
        DecodeCase{"call_rel32", {0xe8, 0x10, 0, 0, 0}, 5, InstructionKind::kCallRel32, 0x10},
        DecodeCase{"jmp_rel32", {0xe9, 0xfb, 0xff, 0xff, 0xff}, 5, InstructionKind::kJmpRel32, -5},
        DecodeCase{"jmp_rel8", {0xeb, 0x05}, 2, InstructionKind::kJmpRel8, 5},
        DecodeCase{"je_rel8", {0x74, 0xfe}, 2, InstructionKind::kJccRel8, -2},
        DecodeCase{"jne_rel32", {0x0f, 0x85, 0, 1, 0, 0}, 6, InstructionKind::kJccRel32, 0x100},
        DecodeCase{"ret", {0xc3}, 1, InstructionKind::kReturn, 0},
        DecodeCase{"ret_imm16", {0xc2, 0x1c, 0x00}, 3, InstructionKind::kReturn, 0},
        DecodeCase{"jmp_mem_abs", {0xff, 0x25, 1, 2, 3, 4}, 6, InstructionKind::kIndirectJump, 0},
        // Refused: cannot be moved, not understood, or cut short.
        DecodeCase{"int3", {0xcc}, 0, P, 0},
        DecodeCase{"int_2e", {0xcd, 0x2e}, 0, P, 0},
        DecodeCase{"loop", {0xe2, 0xfe}, 0, P, 0},
        DecodeCase{"jecxz", {0xe3, 0x02}, 0, P, 0},
        DecodeCase{"address_size_prefix", {0x67, 0x8b, 0x00}, 0, P, 0},
        DecodeCase{"far_jmp", {0xea, 1, 2, 3, 4, 5, 6}, 0, P, 0},
        DecodeCase{"far_call", {0x9a, 1, 2, 3, 4, 5, 6}, 0, P, 0},
        DecodeCase{"ud2", {0x0f, 0x0b}, 0, P, 0},
        DecodeCase{"sysenter", {0x0f, 0x34}, 0, P, 0},
        DecodeCase{"prefixed_branch", {0x3e, 0x74, 0x02}, 0, P, 0},
        DecodeCase{"operand_size_call", {0x66, 0xe8, 0x10, 0x00}, 0, P, 0},
        DecodeCase{"lea_register_operand", {0x8d, 0xc0}, 0, P, 0},
        DecodeCase{"far_call_indirect", {0xff, 0x1d, 1, 2, 3, 4}, 0, P, 0},
        DecodeCase{"truncated_imm32", {0x81, 0xec, 0x00}, 0, P, 0},
        DecodeCase{"truncated_modrm", {0x8b}, 0, P, 0},
        DecodeCase{"truncated_sib", {0x8b, 0x44}, 0, P, 0},
        DecodeCase{"truncated_rel32", {0xe8, 0x10, 0x00}, 0, P, 0},
        DecodeCase{"only_prefixes", {0x66, 0x66}, 0, P, 0},
        DecodeCase{"empty", {}, 0, P, 0}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// --- Relocation ----------------------------------------------------------------------------------

constexpr uintptr_t S = 0x10000000;  // where the function lives
// Like S it enters the test as a number for the address arithmetic; the instruction bytes come
// from the case's vector.
constexpr uintptr_t D = 0x20000000;  // where the trampoline lives

// One prologue and what moving it must give: either the number of bytes taken and the exact
// trampoline code, or a refusal whose message contains the given text.
struct RelocateCase {
  const char* name;
  std::vector<uint8_t> bytes;
  size_t consumed;            // 0: refused
  std::vector<uint8_t> code;  // expected trampoline code
  const char* refusal;        // expected part of the reason
};

class RelocateTest : public ::testing::TestWithParam<RelocateCase> {};

TEST_P(RelocateTest, ReencodesOrRefuses) {
  const RelocateCase& c = GetParam();
  Relocation relocation;
  std::string error;
  // The 5 is the size of the jump that will overwrite the prologue. Whole instructions have to be
  // moved until at least that many bytes are covered: hot_patch_prologue stops at 2 + 1 + 2 = 5,
  // push_then_fs_load needs 1 + 6 = 7.
  const bool ok = RelocatePrologue(c.bytes.data(), c.bytes.size(), S, D, 5, &relocation, &error);
  // Matching the reason as well as the result makes sure the case was refused for the intended
  // cause and not for another one.
  if (c.consumed == 0) {
    EXPECT_FALSE(ok);
    EXPECT_NE(std::string::npos, error.find(c.refusal)) << error;
    return;
  }
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(c.consumed, relocation.consumed);
  // An exact comparison also covers instructions that change size. In jcc_rel8_widened the je ends
  // at S + 4 and leads to S + 0x14. Its long form 0f 84 with a rel32 occupies D + 2 to D + 8, so
  // its operand counts from D + 8, and the push and the jump back move four bytes further on.
  EXPECT_EQ(c.code, relocation.code);
}

// Each accepted case ends in 0xe9, a jump back to the first byte that was not moved. For five
// moved bytes of unchanged size that jump ends at D + 10 and leads to S + 5. A call to the next
// instruction becomes a push of S + 5, so the code still reads its original address. Refused are
// branches into the overwritten bytes, such as 74 fd at S + 2, which leads to S + 4 - 3 = S + 1,
// and a short indirect call, whose return address S + 2 would lie inside the patch.
INSTANTIATE_TEST_SUITE_P(
    Prologues,
    RelocateTest,
    ::testing::Values(
        // win32u's system-call stub, which user32!SetWindowPos forwards to on Wine.
        RelocateCase{"wine_syscall_stub",
                     {0xb8, 0xf7, 0x10, 0x00, 0x00, 0xba, 0x70, 0xc6, 0xa8, 0x64, 0xff, 0xd2, 0xc2,
                      0x1c, 0x00},
                     5,
                     Concat({{0xb8, 0xf7, 0x10, 0x00, 0x00, 0xe9}, Rel32(S + 5, D + 10)}),
                     ""},
        RelocateCase{"hot_patch_prologue",
                     {0x8b, 0xff, 0x55, 0x8b, 0xec, 0x83, 0xec, 0x10},
                     5,
                     Concat({{0x8b, 0xff, 0x55, 0x8b, 0xec, 0xe9}, Rel32(S + 5, D + 10)}),
                     ""},
        RelocateCase{"long_first_instruction",
                     {0x81, 0xec, 0x00, 0x01, 0x00, 0x00, 0x55},
                     6,
                     Concat({{0x81, 0xec, 0x00, 0x01, 0x00, 0x00, 0xe9}, Rel32(S + 6, D + 11)}),
                     ""},
        RelocateCase{
            "push_then_fs_load",
            {0x55, 0x64, 0xa1, 0x00, 0x00, 0x00, 0x00},
            7,
            Concat({{0x55, 0x64, 0xa1, 0x00, 0x00, 0x00, 0x00, 0xe9}, Rel32(S + 7, D + 12)}),
            ""},
        RelocateCase{"call_rel32",
                     {0xe8, 0x10, 0x00, 0x00, 0x00, 0xc3},
                     5,
                     Concat({{0xe8}, Rel32(S + 0x15, D + 5), {0xe9}, Rel32(S + 5, D + 10)}),
                     ""},
        RelocateCase{"jmp_rel32_first",
                     {0xe9, 0x00, 0x01, 0x00, 0x00},
                     5,
                     Concat({{0xe9}, Rel32(S + 0x105, D + 5), {0xe9}, Rel32(S + 5, D + 10)}),
                     ""},
        RelocateCase{"jcc_rel8_widened",
                     {0x85, 0xc9, 0x74, 0x10, 0x55},
                     5,
                     Concat({{0x85, 0xc9, 0x0f, 0x84},
                             Rel32(S + 0x14, D + 8),
                             {0x55, 0xe9},
                             Rel32(S + 5, D + 14)}),
                     ""},
        RelocateCase{"jcc_rel32",
                     {0x0f, 0x85, 0x00, 0x01, 0x00, 0x00},
                     6,
                     Concat({{0x0f, 0x85}, Rel32(S + 0x106, D + 6), {0xe9}, Rel32(S + 6, D + 11)}),
                     ""},
        RelocateCase{"get_pc_call",
                     {0xe8, 0x00, 0x00, 0x00, 0x00, 0x58},
                     5,
                     Concat({{0x68}, Le32(S + 5), {0xe9}, Rel32(S + 5, D + 10)}),
                     ""},
        RelocateCase{"undecodable_after_patch_is_fine",
                     {0xb8, 0x01, 0x00, 0x00, 0x00, 0x0f, 0x0b},
                     5,
                     Concat({{0xb8, 0x01, 0x00, 0x00, 0x00, 0xe9}, Rel32(S + 5, D + 10)}),
                     ""},
        RelocateCase{"ret_before_five_bytes",
                     {0x33, 0xc0, 0xc3, 0x90, 0x90},
                     0,
                     {},
                     "ends after 3"},
        RelocateCase{"short_jmp_first", {0xeb, 0x10, 0x90, 0x90, 0x90}, 0, {}, "ends after 2"},
        RelocateCase{"branch_into_patched_bytes",
                     {0x85, 0xc0, 0x74, 0xfd, 0x90},
                     0,
                     {},
                     "into the patched bytes"},
        RelocateCase{"call_back_to_start",
                     {0x90, 0xe8, 0xfa, 0xff, 0xff, 0xff},
                     0,
                     {},
                     "into the patched bytes"},
        RelocateCase{"short_indirect_call", {0xff, 0xd0, 0x90, 0x90, 0x90}, 0, {}, "return into"},
        RelocateCase{"undecodable_in_patch", {0x55, 0x0f, 0x0b, 0x90, 0x90}, 0, {}, "at +1"},
        RelocateCase{"int3_padding", {0xcc, 0xcc, 0xcc, 0xcc, 0xcc}, 0, {}, "at +0"},
        RelocateCase{"function_cut_short", {0x55, 0x8b}, 0, {}, "at +1"}),
    [](const ::testing::TestParamInfo<RelocateCase>& info) {
      return std::string(info.param.name);
    });

// --- Thunks
// ---------------------------------------------------------------------------------------

TEST(ResolveJumpThunksTest, FollowsImportAndForwardingJumps) {
  // Starts with push ebp, not with a jump, so every chain that leads here has to stop at this
  // address.
  CodeBuffer body({0x55, 0x8b, 0xec, 0x5d, 0xc3});
  // The thunk contains the address of this slot and the slot contains the address of the body, as
  // with a jump through an import table.
  static void* slot_to_body;
  slot_to_body = body.code();
  CodeBuffer import_thunk(Concat({{0xff, 0x25}, Le32(reinterpret_cast<uintptr_t>(&slot_to_body))}));
  // The operand counts from the end of the five-byte jump, so the builder needs the address where
  // the jump will stand.
  CodeBuffer near_jump([&](uintptr_t at) {
    return Concat({{0xe9}, Rel32(reinterpret_cast<uintptr_t>(body.code()), at + 5)});
  });
  static void* slot_to_near;
  slot_to_near = near_jump.code();
  // Two hops of different kinds: through the slot to near_jump, and from there by rel32 to the
  // body.
  CodeBuffer chain(Concat({{0xff, 0x25}, Le32(reinterpret_cast<uintptr_t>(&slot_to_near))}));
  // The jump ends at offset 2 and skips 3 bytes, so it leads to the push at offset 5.
  CodeBuffer short_jump({0xeb, 0x03, 0x90, 0x90, 0x90, 0x55, 0xc3});
  // Address 0x10 lies in the lowest part of the address space, which Windows keeps unmapped.
  // Resolving has to give back the thunk itself instead of crashing on the read.
  CodeBuffer bad_slot(Concat({{0xff, 0x25}, Le32(0x10)}));

  EXPECT_EQ(body.code(), inline_hook::ResolveJumpThunks(import_thunk.code()));
  EXPECT_EQ(body.code(), inline_hook::ResolveJumpThunks(near_jump.code()));
  EXPECT_EQ(body.code(), inline_hook::ResolveJumpThunks(chain.code()));
  EXPECT_EQ(short_jump.code() + 5, inline_hook::ResolveJumpThunks(short_jump.code()));
  EXPECT_EQ(body.code(), inline_hook::ResolveJumpThunks(body.code()));
  EXPECT_EQ(bad_slot.code(), inline_hook::ResolveJumpThunks(bad_slot.code()));
}

// --- Installing on generated functions
// ------------------------------------------------------------

using CdeclAdd = int(__cdecl*)(int, int);
using FastcallOne = int(__fastcall*)(int);
using NoArgs = uintptr_t(__cdecl*)();

// mov edi,edi; push ebp; mov ebp,esp; mov eax,[ebp+8]; add eax,[ebp+12]; pop ebp; ret
const std::vector<uint8_t> kAdd = {0x8b, 0xff, 0x55, 0x8b, 0xec, 0x8b, 0x45,
                                   0x08, 0x03, 0x45, 0x0c, 0x5d, 0xc3};

// A generated function with a way to call it. `run` takes any address, so the same inputs can go
// to the function and to its trampoline, and the results can be compared.
struct ExecutionCase {
  const char* name;
  CodeBuffer::Builder build;
  // Calls the function at the address and returns the results of a few inputs.
  std::vector<uintptr_t> (*run)(void* function);
  // Takes the original buffer because a result may depend on where the function stands, as in
  // get_pc.
  std::vector<uintptr_t> (*expected)(const CodeBuffer& original);
};

// Negative results are cast to uintptr_t so that each case can share one result type; add(-10, 4)
// comes back as the unsigned form of -6, and the expected list uses the same cast.
std::vector<uintptr_t> RunAdd(void* f) {
  auto add = reinterpret_cast<CdeclAdd>(f);
  return {static_cast<uintptr_t>(add(2, 3)), static_cast<uintptr_t>(add(-10, 4))};
}

// fastcall passes the argument in ecx, the register that the generated code tests. The inputs 5
// and 0 take one side of its branch each.
std::vector<uintptr_t> RunFastcall(void* f) {
  auto one = reinterpret_cast<FastcallOne>(f);
  return {static_cast<uintptr_t>(one(5)), static_cast<uintptr_t>(one(0))};
}

std::vector<uintptr_t> RunNoArgs(void* f) {
  return {reinterpret_cast<NoArgs>(f)()};
}

const ExecutionCase kExecutionCases[] = {
    {"hot_patch_add", [](uintptr_t) { return kAdd; }, RunAdd,
     [](const CodeBuffer&) {
       return std::vector<uintptr_t>{5, static_cast<uintptr_t>(-6)};
     }},
    // test ecx,ecx; je +4; lea eax,[ecx+1]; ret; xor eax,eax; dec eax; ret
    {"jcc_in_prologue",
     [](uintptr_t) {
       // The je ends at offset 4 and leads to offset 8, the xor. Covering five bytes takes test,
       // je and lea, 2 + 2 + 3 = 7 bytes, so the branch target stays outside the moved part and
       // the jump back leads to the ret at offset 7.
       return std::vector<uint8_t>{0x85, 0xc9, 0x74, 0x04, 0x8d, 0x41,
                                   0x01, 0xc3, 0x31, 0xc0, 0x48, 0xc3};
     },
     RunFastcall,
     [](const CodeBuffer&) {
       // Input 5 falls through to lea and gives 5 + 1 = 6; input 0 takes the branch, where 0 is
       // decremented to -1.
       return std::vector<uintptr_t>{6, static_cast<uintptr_t>(-1)};
     }},
    // call Return42; inc eax; ret
    {"call_rel32",
     [](uintptr_t at) {
       // The call ends at `at` + 5. Its operand is valid at this place alone, so the copy in the
       // trampoline needs a new one to reach Return42 and still give 42 + 1 = 43.
       return Concat({{0xe8}, Rel32(reinterpret_cast<uintptr_t>(&Return42), at + 5), {0x40, 0xc3}});
     },
     RunNoArgs, [](const CodeBuffer&) { return std::vector<uintptr_t>{43}; }},
    // call $+5; pop eax; ret — the address of the pop, in the original function
    {"get_pc",
     [](uintptr_t) { return std::vector<uint8_t>{0xe8, 0x00, 0x00, 0x00, 0x00, 0x58, 0xc3}; },
     RunNoArgs,
     [](const CodeBuffer& original) {
       // Expected from the trampoline too: the pop must yield the original address, not one inside
       // the trampoline, or position-dependent code would find its data in the wrong place.
       return std::vector<uintptr_t>{reinterpret_cast<uintptr_t>(original.code()) + 5};
     }},
};

class ExecutionTest : public ::testing::TestWithParam<ExecutionCase> {};

// Goes through the whole life of a hook: plain call, installed, called through the trampoline,
// removed, plain call again.
TEST_P(ExecutionTest, DetourTakesCallsAndTrampolineRunsTheOriginal) {
  const ExecutionCase& c = GetParam();
  CodeBuffer function(c.build);
  const std::vector<uintptr_t> expected = c.expected(function);
  // Checks the generated bytes before any patching, so a later mismatch points at the hook and not
  // at the test's own machine code.
  ASSERT_EQ(expected, c.run(function.code()));
  // 16 bytes are more than any of these functions has; the rest is the page's int3 filling, which
  // must stay unchanged as well.
  std::vector<uint8_t> before(function.code(), function.code() + 16);

  InlineHook hook;
  ASSERT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  EXPECT_TRUE(hook.IsInstalled());
  // 0xe9 is the opcode of a jump with a 32-bit relative operand.
  EXPECT_EQ(0xe9, function.code()[0]);
  EXPECT_EQ(0, std::memcmp(hook.original_bytes(), before.data(), inline_hook::kPatchSize));
  for (uintptr_t result : c.run(function.code()))
    EXPECT_EQ(777u, result);
  // The trampoline runs the moved instructions and jumps back behind the patch, so it must give
  // the original results while the function itself is hooked.
  EXPECT_EQ(expected, c.run(hook.trampoline()));
  // Nothing is left writable and executable.
  EXPECT_EQ(static_cast<DWORD>(PAGE_EXECUTE_READ), ProtectionOf(hook.trampoline()));
  EXPECT_EQ(static_cast<DWORD>(PAGE_EXECUTE_READ), ProtectionOf(function.code()));

  ASSERT_TRUE(hook.Remove());
  EXPECT_FALSE(hook.IsInstalled());
  EXPECT_EQ(0, std::memcmp(before.data(), function.code(), before.size()));
  EXPECT_EQ(expected, c.run(function.code()));
  EXPECT_EQ(static_cast<DWORD>(PAGE_EXECUTE_READ), ProtectionOf(function.code()));
}

INSTANTIATE_TEST_SUITE_P(Functions,
                         ExecutionTest,
                         ::testing::ValuesIn(kExecutionCases),
                         [](const ::testing::TestParamInfo<ExecutionCase>& info) {
                           return std::string(info.param.name);
                         });

// Offsets in the page: the locked 8-byte store (0, 4083: last bytes of the page) and the
// byte-wise store with the other threads held (60: the 8 bytes would cross a cache line).
class PlacementTest : public ::testing::TestWithParam<size_t> {};

TEST_P(PlacementTest, InstallsAndRestoresAtAnyAddress) {
  // kAdd has 13 bytes, so at 4083 it ends exactly at 4096, the end of the page. With 64-byte cache
  // lines, 8 bytes at 60 reach from 60 to 67 and cross the boundary at 64, while 8 bytes at 4083
  // stay within one line.
  CodeBuffer function(kAdd, GetParam());
  std::vector<uint8_t> before(function.code(), function.code() + kAdd.size());
  InlineHook hook;
  ASSERT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  EXPECT_EQ(777, function.As<CdeclAdd>()(1, 1));
  // An 8-byte store covers three bytes beyond the 5-byte jump; those have to be written back with
  // their old values.
  EXPECT_EQ(0, std::memcmp(function.code() + 5, before.data() + 5, before.size() - 5))
      << "bytes after the patch must stay";
  ASSERT_TRUE(hook.Remove());
  EXPECT_EQ(0, std::memcmp(before.data(), function.code(), before.size()));
  EXPECT_EQ(2, function.As<CdeclAdd>()(1, 1));
}

INSTANTIATE_TEST_SUITE_P(Offsets, PlacementTest, ::testing::Values(0u, 60u, 4083u));

// Repeating a request that is already fulfilled must succeed and change nothing, whether it
// installs or removes.
TEST(InlineHookTest, InstallAndRemoveAreIdempotent) {
  CodeBuffer function(kAdd);
  std::vector<uint8_t> before(function.code(), function.code() + kAdd.size());
  InlineHook hook;
  EXPECT_TRUE(hook.Remove()) << "removing a hook never installed is harmless";
  ASSERT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  void* trampoline = hook.trampoline();
  std::vector<uint8_t> patched(function.code(), function.code() + kAdd.size());
  // The function now begins with the hook's own jump. A second Install must not take that jump for
  // the original prologue, or the trampoline would lead to the detour.
  EXPECT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  EXPECT_EQ(0, std::memcmp(patched.data(), function.code(), patched.size()));
  EXPECT_TRUE(hook.Remove());
  EXPECT_TRUE(hook.Remove());
  EXPECT_EQ(0, std::memcmp(before.data(), function.code(), before.size()));
  // Installing again reuses the trampoline; the function still works afterwards.
  ASSERT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  EXPECT_EQ(trampoline, hook.trampoline());
  EXPECT_EQ(777, function.As<CdeclAdd>()(1, 2));
  EXPECT_TRUE(hook.Remove());
  EXPECT_EQ(3, function.As<CdeclAdd>()(1, 2));
}

// Covers four refusals: no function, no detour, another detour while one is installed, and another
// function after removal.
TEST(InlineHookTest, RefusesConflictingRequests) {
  CodeBuffer function(kAdd);
  CodeBuffer other(kAdd);
  InlineHook hook;
  // Stands before the first refused call so that the lines logged by these calls are captured.
  LogCapture log;
  EXPECT_FALSE(hook.Install(nullptr, reinterpret_cast<void*>(&Detour777)));
  EXPECT_FALSE(hook.Install(function.code(), nullptr));
  ASSERT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  EXPECT_FALSE(hook.Install(function.code(), reinterpret_cast<void*>(&Return42)));
  EXPECT_TRUE(hook.Remove());
  EXPECT_FALSE(hook.Install(other.code(), reinterpret_cast<void*>(&Detour777)))
      << "a hook object stays bound to its function";
  // The refusal must come before any byte of the second function is written.
  EXPECT_EQ(0, std::memcmp(kAdd.data(), other.code(), kAdd.size()));
  EXPECT_TRUE(log.Contains("ERROR", "refused")) << log.All();
}

// In each case the first five bytes contain something that cannot be moved. too_short ends after 2
// + 1 = 3 bytes, and the other two have a loop or a sysenter right after a one-byte nop.
TEST(InlineHookTest, RefusesWhatItCannotMoveAndLeavesTheFunctionAlone) {
  struct Refused {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const Refused cases[] = {
      {"too_short", {0x33, 0xc0, 0xc3, 0xcc, 0xcc, 0xcc}},
      {"loop_in_prologue", {0x90, 0xe2, 0xfd, 0x90, 0x90, 0xc3}},
      {"system_call_instruction", {0x90, 0x0f, 0x34, 0x90, 0x90, 0xc3}},
  };
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    CodeBuffer function(c.bytes);
    // A new hook and a new capture for each case: neither the state nor the log line of an earlier
    // refusal can make a later one pass.
    InlineHook hook;
    LogCapture log;
    EXPECT_FALSE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
    EXPECT_FALSE(hook.IsInstalled());
    // Without a trampoline a caller cannot mistake the failed hook for a usable one.
    EXPECT_EQ(nullptr, hook.trampoline());
    EXPECT_EQ(0, std::memcmp(c.bytes.data(), function.code(), c.bytes.size()));
    EXPECT_TRUE(log.Contains("ERROR", "refused")) << log.All();
  }
  // Memory that is not there.
  InlineHook hook;
  // The address is not mapped, so Install has to find that out and return false rather than crash
  // while reading the prologue.
  EXPECT_FALSE(hook.Install(reinterpret_cast<void*>(0x10), reinterpret_cast<void*>(&Detour777)));
}

// Plays a second patcher that replaces the jump after the hook was installed.
TEST(InlineHookTest, LeavesBytesThatSomeoneElseChanged) {
  CodeBuffer function(kAdd);
  InlineHook hook;
  ASSERT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  // Keeps the hook's own five bytes so that they can be put back later.
  std::vector<uint8_t> ours(function.code(), function.code() + 5);
  const std::vector<uint8_t> theirs = {0xe9, 0x11, 0x22, 0x33, 0x44};
  function.Overwrite(0, theirs);
  {
    LogCapture log;
    // Writing the original bytes here would destroy the other patcher's jump, so Remove has to
    // fail and leave them.
    EXPECT_FALSE(hook.Remove());
    EXPECT_TRUE(log.Contains("ERROR", "not removed")) << log.All();
  }
  EXPECT_EQ(0, std::memcmp(theirs.data(), function.code(), theirs.size()));
  // The failed removal keeps the hook's state, which is what lets the second attempt below succeed
  // once the expected bytes are back.
  EXPECT_TRUE(hook.IsInstalled());
  function.Overwrite(0, ours);
  EXPECT_TRUE(hook.Remove());
  EXPECT_EQ(0, std::memcmp(kAdd.data(), function.code(), kAdd.size()));
}

// --- Other threads
// ---------------------------------------------------------------------------------

struct OwnedHandle {
  // Takes ownership of the handle, and null is allowed. Closing a thread handle does not end the
  // thread, so a test still has to stop and wait for it.
  explicit OwnedHandle(HANDLE h) : handle(h) {}
  ~OwnedHandle() {
    if (handle)
      CloseHandle(handle);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HANDLE handle;
};

std::atomic<bool> g_spinning{false};

// Has no way out of its own; the test ends the thread by pointing it at other code. The flag shows
// that the thread has left its start-up code and is in this loop.
DWORD WINAPI Spin(void*) {
  g_spinning = true;
  for (;;)
    YieldProcessor();
}

// Reached by a ret from a prepared stack and not by a call, so there is no valid address to return
// to and the thread must end here. The code 55 shows that it came this way.
void ExitFromMovedThread() {
  ExitThread(55);
}

// A thread stopped between the instructions that the patch replaces must continue in the
// trampoline, not in the middle of the new jump.
TEST(InlineHookTest, MovesAThreadStoppedInsideThePatchedBytes) {
  // mov edi,edi; push ebp; mov ebp,esp; pop ebp; ret
  CodeBuffer function({0x8b, 0xff, 0x55, 0x89, 0xe5, 0x5d, 0xc3});
  // Cleared for each run, since a repeated test would otherwise see the flag of the previous
  // thread.
  g_spinning = false;
  OwnedHandle thread(CreateThread(nullptr, 0, &Spin, nullptr, 0, nullptr));
  ASSERT_NE(nullptr, thread.handle);
  // Waits up to 1000 times 10 ms, about ten seconds.
  for (int i = 0; i < 1000 && !g_spinning; ++i)
    Sleep(10);
  ASSERT_TRUE(g_spinning);
  // SuspendThread reports failure as -1. The suspension lasts until ResumeThread below, so the
  // thread's registers can be set before Install and inspected after it.
  ASSERT_NE(static_cast<DWORD>(-1), SuspendThread(thread.handle));

  // Stand the thread at "push ebp" with a return address that ends it.
  CONTEXT context;
  std::memset(&context, 0, sizeof(context));
  // Control registers are enough: they include Eip and Esp, the two that the test changes.
  context.ContextFlags = CONTEXT_CONTROL;
  ASSERT_TRUE(GetThreadContext(thread.handle, &context));
  // Goes 256 bytes below the current stack top, clear of what Spin has in use, and rounds down to
  // a multiple of 4 for a DWORD.
  auto* stack = reinterpret_cast<DWORD*>((context.Esp - 256) & ~3u);
  *stack = static_cast<DWORD>(reinterpret_cast<uintptr_t>(&ExitFromMovedThread));
  context.Esp = static_cast<DWORD>(reinterpret_cast<uintptr_t>(stack));
  // Offset 2 is behind the two-byte mov edi,edi. It is an instruction boundary in the old code but
  // falls inside the operand of the five-byte jump.
  context.Eip = static_cast<DWORD>(reinterpret_cast<uintptr_t>(function.code() + 2));
  ASSERT_TRUE(SetThreadContext(thread.handle, &context));

  InlineHook hook;
  ASSERT_TRUE(hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)));
  std::memset(&context, 0, sizeof(context));
  context.ContextFlags = CONTEXT_CONTROL;
  ASSERT_TRUE(GetThreadContext(thread.handle, &context));
  // The moved instructions keep their sizes of 2, 1 and 2 bytes, so offset 2 in the function
  // corresponds to offset 2 in the trampoline.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(hook.trampoline()) + 2, context.Eip);

  // From here the thread runs push and mov in the trampoline, jumps back to offset 5, pops ebp and
  // returns into ExitFromMovedThread.
  ResumeThread(thread.handle);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread.handle, 10000));
  DWORD exit_code = 0;
  GetExitCodeThread(thread.handle, &exit_code);
  // Getting 55 proves that the stack stayed balanced and that execution went on correctly after
  // the move.
  EXPECT_EQ(55u, exit_code);
  EXPECT_TRUE(hook.Remove());
}

// One per calling thread. The counters are atomic because the test reads `calls` while the thread
// is still counting; `stop` points to a flag shared by the threads.
struct CallerState {
  CdeclAdd function;
  std::atomic<bool>* stop;
  std::atomic<long long> calls{0};  // billions of calls in a long run
  std::atomic<long> wrong{0};
};

DWORD WINAPI CallRepeatedly(void* param) {
  auto* state = static_cast<CallerState*>(param);
  while (!state->stop->load()) {
    const int result = state->function(20, 22);
    // 20 + 22 = 42 is the original and 777 the detour; either is right, depending on the moment of
    // the call. Another value means that a half-written patch was executed.
    if (result != 42 && result != 777)
      ++state->wrong;
    ++state->calls;
  }
  return 0;
}

// Patches a function under constant use. The states and the stop flag are on this test's stack, so
// the threads have to be finished before it returns.
TEST(InlineHookTest, InstallAndRemoveWhileOtherThreadsCallTheFunction) {
  CodeBuffer function(kAdd);
  InlineHook hook;
  std::atomic<bool> stop{false};
  constexpr int kThreads = 4;
  CallerState states[kThreads];
  std::vector<std::unique_ptr<OwnedHandle>> threads;
  for (CallerState& state : states) {
    state.function = function.As<CdeclAdd>();
    state.stop = &stop;
    threads.push_back(std::make_unique<OwnedHandle>(
        CreateThread(nullptr, 0, &CallRepeatedly, &state, 0, nullptr)));
    ASSERT_NE(nullptr, threads.back()->handle);
  }
  // Every caller is running before the patching starts.
  for (int i = 0; i < 1000; ++i) {
    // A count above 0 shows that the thread has completed at least one call. The wait is limited
    // to about ten seconds, and a caller that still has not run is reported at the end.
    bool all = true;
    for (const CallerState& state : states)
      all = all && state.calls.load() > 0;
    if (all)
      break;
    Sleep(10);
  }
  // Failures are counted instead of asserted, because leaving the test in the middle of the loop
  // would skip the stop and the wait that the threads need.
  int failures = 0;
  // 300 rounds switch the function between its two forms 600 times while four threads call it.
  for (int round = 0; round < 300; ++round) {
    if (!hook.Install(function.code(), reinterpret_cast<void*>(&Detour777)))
      ++failures;
    if (!hook.Remove())
      ++failures;
  }
  stop = true;
  std::vector<HANDLE> handles;
  for (const auto& t : threads)
    handles.push_back(t->handle);
  // TRUE waits until each thread has ended; after that the counters no longer change.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(static_cast<DWORD>(handles.size()),
                                                  handles.data(), TRUE, 30000));
  EXPECT_EQ(0, failures);
  for (const CallerState& state : states) {
    EXPECT_EQ(0, state.wrong.load());
    EXPECT_GT(state.calls.load(), 0) << "a caller never ran";
  }
  // After the last Remove the function must be byte for byte what it was before the first round.
  EXPECT_EQ(0, std::memcmp(kAdd.data(), function.code(), kAdd.size()));
}

}  // namespace
