// A plain __stdcall function pointer per object: the host receives it as the response function
// of one browser and calls it without any context of its own.
#pragma once

#include <cstdint>

#include "DoZurEzu.h"

// Owns one page of machine code that forwards a call
//   void __stdcall respond(long long query_id, int code, const wchar_t* response)
// (four 32-bit stack slots: id low half, id high half, code, response; 16 bytes popped) to
//   target(context, id_low, id_high, code, response)
// The page is written once and then made execute-only (read and execute, never writable).
class ResponseThunk {
 public:
  using Target = void(__cdecl*)(void* context,
                                uint32_t id_low,
                                uint32_t id_high,
                                int code,
                                const wchar_t* response);

  // On failure (logged) function() is null.
  ResponseThunk(void* context, Target target);
  ~ResponseThunk();
  ResponseThunk(const ResponseThunk&) = delete;
  ResponseThunk& operator=(const ResponseThunk&) = delete;

  DZ_ResponseFunction function() const { return function_; }

 private:
  void* page_ = nullptr;
  DZ_ResponseFunction function_ = nullptr;
};
