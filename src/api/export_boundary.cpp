// The guarded entry points of every export that does something (see export_boundary.h).
#define DOZUREZU_BUILD
#include "api/export_boundary.h"

#include "api/export_guard.h"

using namespace dz;

// Run<result> spells out the type because a neutral such as nullptr would otherwise make Run hold
// a nullptr_t instead of an HWND. The arguments are captured by reference, as the body finishes
// before the entry point returns.
#define DZ_DEFINE_GUARDED(result, name, neutral, params, args)                              \
  result WINAPI Guarded_##name params {                                                     \
    return exportguard::Run<result>(#name, neutral, [&]() -> result { return name args; }); \
  }
// The form without a neutral answer; a failed body is logged under #name and the entry point just
// returns.
#define DZ_DEFINE_GUARDED_VOID(name, params, args)   \
  void WINAPI Guarded_##name params {                \
    exportguard::RunVoid(#name, [&] { name args; }); \
  }

extern "C" {
// The call inside each guard goes to the plain body, so one host call passes one guard.
DZ_GUARDED_EXPORTS(DZ_DEFINE_GUARDED, DZ_DEFINE_GUARDED_VOID)
}
