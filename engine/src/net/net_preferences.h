// The preferences a request context accepts: known names with their value types and defaults.
//
// Contexts that share storage share one preference store. Values are kept for GetPreference;
// Chromium's own settings are not changed by them.
#pragma once

#include <string>

#include "include/cef_values.h"

namespace dzengine {

class PreferenceStore {
 public:
  PreferenceStore();

  bool Has(const std::string& name);
  // A copy of the current value (the default until set); null for unknown names.
  CefRefPtr<CefValue> Get(const std::string& name);
  bool IsKnown(const std::string& name);
  // False with |error| set for unknown names and values of the wrong type. A null value or a
  // value of type VTYPE_NULL restores the default.
  bool Set(const std::string& name, CefRefPtr<CefValue> value, std::string* error);

 private:
  class Impl;
  Impl* impl_;  // lives as long as the process (stores are never destroyed)
};

// The store of the global context's storage.
PreferenceStore& GlobalPreferences();

}  // namespace dzengine
