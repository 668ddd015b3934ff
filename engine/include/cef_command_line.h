// A program's command line: switches with optional values, and plain arguments.
#pragma once

#include <map>
#include <vector>

#include "include/cef_base.h"
#include "include/internal/cef_string.h"

class CefCommandLine : public virtual CefBaseRefCounted {
 public:
  using ArgumentList = std::vector<CefString>;
  using SwitchMap = std::map<CefString, CefString>;

  static CefRefPtr<CefCommandLine> CreateCommandLine();

  virtual bool IsValid() = 0;
  virtual CefRefPtr<CefCommandLine> Copy() = 0;
  virtual void InitFromString(const CefString& command_line) = 0;
  virtual CefString GetCommandLineString() = 0;
  virtual CefString GetProgram() = 0;
  virtual void SetProgram(const CefString& program) = 0;
  virtual bool HasSwitches() = 0;
  // Switch names are given without leading dashes; leading dashes given are dropped.
  virtual bool HasSwitch(const CefString& name) = 0;
  virtual CefString GetSwitchValue(const CefString& name) = 0;
  virtual void GetSwitches(SwitchMap& switches) = 0;
  virtual void AppendSwitch(const CefString& name) = 0;
  virtual void AppendSwitchWithValue(const CefString& name, const CefString& value) = 0;
  virtual bool HasArguments() = 0;
  virtual void GetArguments(ArgumentList& arguments) = 0;
  virtual void AppendArgument(const CefString& argument) = 0;

  // Engine extension: switches in the order they were appended, as "--name[=value]".
  virtual std::vector<CefString> GetSwitchesInOrder() = 0;
};
