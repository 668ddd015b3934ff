// Keeps every failure inside the exported boundary: a C++ exception or a structured exception
// (access violation, RaiseException, ...) that leaves an export's body is stopped, logged at
// error level with the export's name, and the host gets the answer it gets for bad input.
// The limits of common/seh_guard.h apply to structured exceptions.
#pragma once

#include <windows.h>

#include <exception>
#include <string>
#include <type_traits>

#include "common/seh_guard.h"

namespace dz {

namespace exportguard {

// Logs that `export_name` stopped a failure; `what` is the C++ exception's text, if any.
void ReportStopped(const char* export_name, DWORD code, const char* what);

// Runs body() for `export_name`; `neutral` is the answer when it fails.
template <class Result, class Body>
Result Run(const char* export_name, Result neutral, Body&& body) {
  Result result = neutral;
  std::string what;
  bool threw = false;
  DWORD code = 0;
  const bool returned = RunGuardedCall(
      [&] {
        try {
          result = body();
        } catch (const std::exception& e) {
          threw = true;
          try {
            what = e.what();
          } catch (...) {
          }
        } catch (...) {
          threw = true;
        }
      },
      &code);
  if (!returned || threw) {
    ReportStopped(export_name, threw ? kGuardCppExceptionCode : code, what.c_str());
    return neutral;
  }
  return result;
}

// The same for an export without a result.
template <class Body>
void RunVoid(const char* export_name, Body&& body) {
  Run(export_name, 0, [&] {
    body();
    return 0;
  });
}

}  // namespace exportguard

}  // namespace dz
