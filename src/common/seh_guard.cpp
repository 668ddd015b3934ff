#include "common/seh_guard.h"

namespace {

// A registration record of the thread's exception handler chain (fs:[0]) followed by what the
// handler needs to resume the guard. It lives in RunGuarded's frame, on the stack, as the system
// requires of registration records.
struct GuardFrame {
  GuardFrame* next;  // the system walks the chain through these two words
  void* handler;
  void* resume[5];  // __builtin_setjmp buffer: frame pointer, resume address, stack pointer
  DWORD code;
};

GuardFrame* ExceptionListHead() {
  GuardFrame* head;
  asm volatile("movl %%fs:0, %0" : "=r"(head) : : "memory");
  return head;
}

void SetExceptionListHead(GuardFrame* head) {
  asm volatile("movl %0, %%fs:0" : : "r"(head) : "memory");
}

// Unwinds every frame registered after `frame` (their handlers see the unwind), leaving `frame`
// at the head of the chain. RtlUnwind does not preserve ebx, esi and edi on every system, so
// they are saved around the call.
void UnwindTo(GuardFrame* frame, EXCEPTION_RECORD* record) {
  void* unwind = reinterpret_cast<void*>(&RtlUnwind);
  asm volatile(
      "pushl %%ebx\n\t"
      "pushl %%esi\n\t"
      "pushl %%edi\n\t"
      "pushl %%ebp\n\t"
      "pushl $0\n\t"  // ReturnValue
      "pushl %1\n\t"  // ExceptionRecord
      "pushl $0\n\t"  // TargetIp
      "pushl %0\n\t"  // TargetFrame
      "call *%2\n\t"  // stdcall: pops its arguments
      "popl %%ebp\n\t"
      "popl %%edi\n\t"
      "popl %%esi\n\t"
      "popl %%ebx\n\t"
      :
      : "r"(frame), "r"(record), "r"(unwind)
      : "eax", "ecx", "edx", "memory", "cc");
}

// Called by the system's exception dispatcher (cdecl; the dispatcher restores the stack
// pointer itself).
extern "C" EXCEPTION_DISPOSITION __cdecl GuardHandler(EXCEPTION_RECORD* record,
                                                      void* establisher_frame,
                                                      CONTEXT*,
                                                      void*) {
  if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
    return ExceptionContinueSearch;
  auto* frame = static_cast<GuardFrame*>(establisher_frame);
  frame->code = record->ExceptionCode;
  UnwindTo(frame, record);
  SetExceptionListHead(frame->next);
  __builtin_longjmp(frame->resume, 1);
}

// C++ exceptions (DWARF unwinding, invisible to the handler chain) stop here so that none
// unwinds through RunGuarded while its record is linked.
__attribute__((noinline)) void CallStoppingCppExceptions(void (*fn)(void*),
                                                         void* context,
                                                         bool* cpp_exception) noexcept {
  try {
    fn(context);
  } catch (...) {
    *cpp_exception = true;
  }
}

}  // namespace

__attribute__((noinline)) bool RunGuarded(void (*fn)(void*), void* context, DWORD* exception_code) {
  if (exception_code)
    *exception_code = 0;
  if (!fn) {
    OutputDebugStringA("RunGuarded: no function to run\n");
    if (exception_code)
      *exception_code = kGuardNoFunctionCode;
    return false;
  }

  GuardFrame frame;
  frame.handler = reinterpret_cast<void*>(&GuardHandler);
  frame.code = 0;
  bool cpp_exception = false;
  if (__builtin_setjmp(frame.resume) != 0) {
    // Resumed by GuardHandler: the frames above were unwound and our record is unlinked.
    if (exception_code)
      *exception_code = frame.code;
    return false;
  }
  frame.next = ExceptionListHead();
  SetExceptionListHead(&frame);
  CallStoppingCppExceptions(fn, context, &cpp_exception);
  // A well-behaved function leaves our record at the head; restore the chain below it anyway.
  SetExceptionListHead(frame.next);

  if (cpp_exception) {
    if (exception_code)
      *exception_code = kGuardCppExceptionCode;
    return false;
  }
  return true;
}
