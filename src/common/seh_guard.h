// A guard against structured exceptions (access violations, illegal instructions, divide
// errors, RaiseException) for the library's exported boundary, where the 32-bit GCC toolchain
// offers no __try/__except.
//
// Limits:
// - On a structured exception the guarded function's frames are abandoned: destructors of
//   objects in them do not run, locks they hold stay held and memory they own is lost. Only
//   the termination handlers of system code registered inside the guard run (the stack is
//   unwound with RtlUnwind). Guard code that owns nothing, or clean up in the caller.
// - A stack overflow is reported, but the thread's stack guard page is not restored; a second
//   overflow on that thread ends the process.
// - Only the calling thread is guarded. Vectored handlers and an attached debugger see the
//   exception first.
// - A structured exception raised while a C++ exception is being handled (inside a catch
//   block of the guarded code) leaves the C++ runtime's record of that exception behind.
// - 32-bit x86 only.
#pragma once

#include <windows.h>

#include <memory>
#include <type_traits>

// Reported as the code when a C++ exception left the guarded function (it is stopped inside
// the guard and never passes through it).
constexpr DWORD kGuardCppExceptionCode = 0xE0437878;
// Reported when there was nothing to run.
constexpr DWORD kGuardNoFunctionCode = 0xE047000D;

// Runs fn(context). True when it returned normally; false when a structured exception or a
// C++ exception escaped it, with the exception code (or kGuardCppExceptionCode) stored in
// *exception_code when that is not null (0 on success). Guards nest; each thread has its own.
bool RunGuarded(void (*fn)(void*), void* context, DWORD* exception_code);

// The same for any callable taking no arguments: RunGuardedCall([&] { ... }, &code).
template <typename Callable>
bool RunGuardedCall(Callable&& callable, DWORD* exception_code = nullptr) {
  using Target = std::remove_reference_t<Callable>;
  void (*thunk)(void*) = [](void* target) { (*static_cast<Target*>(target))(); };
  return RunGuarded(thunk,
                    const_cast<void*>(static_cast<const volatile void*>(std::addressof(callable))),
                    exception_code);
}
